#include "emulation/shaders/ShaderRuntime.h"

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace QuenlorEmulation {

namespace {

// A zeroed Vulkan structure of the given type.
template <typename Info>
Info Described(VkStructureType type) {
  Info info{};
  info.sType = type;
  return info;
}

constexpr const char* kLavapipeDriver = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct Runtime {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queueFamily = 0;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  std::string failure;  // empty once the device is ready
  std::mutex mutex;     // one draw at a time on the queue and the pool
};

std::string Failed(const char* step, VkResult result) {
  return std::string(step) + " failed with VkResult " + std::to_string(static_cast<int>(result));
}

// Never torn down: the process ends with the device, and draws may run from
// static destructors of other modules.
Runtime& MakeRuntime() {
  auto* runtime = new Runtime;
  struct stat info{};
  if (stat(kLavapipeDriver, &info) != 0) {
    runtime->failure = std::string("the Vulkan CPU driver (lavapipe) is not installed: ") + kLavapipeDriver +
                       " is missing (package mesa-vulkan-drivers)";
    return *runtime;
  }
  // Pinned before the loader first looks: older loaders read the first name,
  // newer ones the second. Mesa's disk cache would write under the home folder.
  setenv("VK_ICD_FILENAMES", kLavapipeDriver, 1);
  setenv("VK_DRIVER_FILES", kLavapipeDriver, 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);

  auto application = Described<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  application.pApplicationName = "Quenlor emulated Direct3D";
  application.apiVersion = VK_API_VERSION_1_0;
  auto instanceInfo = Described<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instanceInfo.pApplicationInfo = &application;
  if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &runtime->instance); r != VK_SUCCESS) {
    runtime->failure = Failed("vkCreateInstance with the lavapipe driver", r);
    return *runtime;
  }
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(runtime->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(runtime->instance, &count, devices.data());
  for (VkPhysicalDevice candidate : devices) {
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, nullptr);
    std::vector<VkQueueFamilyProperties> properties(families);
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &families, properties.data());
    for (std::uint32_t i = 0; i < families; ++i) {
      if (properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        runtime->physicalDevice = candidate;
        runtime->queueFamily = i;
        break;
      }
    }
    if (runtime->physicalDevice != VK_NULL_HANDLE) break;
  }
  if (runtime->physicalDevice == VK_NULL_HANDLE) {
    runtime->failure = std::string("the Vulkan driver ") + kLavapipeDriver + " offers no device that can draw";
    return *runtime;
  }
  vkGetPhysicalDeviceMemoryProperties(runtime->physicalDevice, &runtime->memory);
  const float priority = 1.0f;
  auto queueInfo = Described<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queueInfo.queueFamilyIndex = runtime->queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  auto deviceInfo = Described<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  if (VkResult r = vkCreateDevice(runtime->physicalDevice, &deviceInfo, nullptr, &runtime->device); r != VK_SUCCESS) {
    runtime->failure = Failed("vkCreateDevice", r);
    return *runtime;
  }
  vkGetDeviceQueue(runtime->device, runtime->queueFamily, 0, &runtime->queue);
  auto poolInfo = Described<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = runtime->queueFamily;
  if (VkResult r = vkCreateCommandPool(runtime->device, &poolInfo, nullptr, &runtime->commandPool); r != VK_SUCCESS) {
    runtime->failure = Failed("vkCreateCommandPool", r);
  }
  return *runtime;
}

Runtime& TheRuntime() {
  static Runtime& runtime = MakeRuntime();  // thread-safe first use
  return runtime;
}

// Everything one draw makes, destroyed in reverse order of making.
class DrawScope {
 public:
  explicit DrawScope(Runtime& runtime) : runtime_(runtime) {}
  ~DrawScope() {
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
  }
  DrawScope(const DrawScope&) = delete;
  DrawScope& operator=(const DrawScope&) = delete;

  void Later(std::function<void()> cleanup) { cleanups_.push_back(std::move(cleanup)); }
  bool Ok(VkResult result, const char* step) {
    if (result == VK_SUCCESS) return true;
    if (message.empty()) message = Failed(step, result);
    return false;
  }
  bool Fail(std::string text) {
    message = std::move(text);
    return false;
  }

  bool Memory(const VkMemoryRequirements& needs, VkMemoryPropertyFlags flags, VkDeviceMemory* memory) {
    for (std::uint32_t i = 0; i < runtime_.memory.memoryTypeCount; ++i) {
      if ((needs.memoryTypeBits & (1u << i)) && (runtime_.memory.memoryTypes[i].propertyFlags & flags) == flags) {
        auto info = Described<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        info.allocationSize = needs.size;
        info.memoryTypeIndex = i;
        if (!Ok(vkAllocateMemory(runtime_.device, &info, nullptr, memory), "vkAllocateMemory")) return false;
        VkDevice device = runtime_.device;
        VkDeviceMemory made = *memory;
        Later([device, made] { vkFreeMemory(device, made, nullptr); });
        return true;
      }
    }
    return Fail("no Vulkan memory type fits");
  }

  // A host-visible buffer, mapped at `mapped`.
  bool HostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, void** mapped) {
    VkDevice device = runtime_.device;
    auto info = Described<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!Ok(vkCreateBuffer(device, &info, nullptr, buffer), "vkCreateBuffer")) return false;
    VkBuffer made = *buffer;
    Later([device, made] { vkDestroyBuffer(device, made, nullptr); });
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device, made, &needs);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!Memory(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &memory)) {
      return false;
    }
    if (!Ok(vkBindBufferMemory(device, made, memory, 0), "vkBindBufferMemory")) return false;
    return Ok(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, mapped), "vkMapMemory");
  }

  bool Image(VkFormat format, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage, VkImage* image,
             VkImageView* view) {
    VkDevice device = runtime_.device;
    auto info = Described<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!Ok(vkCreateImage(device, &info, nullptr, image), "vkCreateImage")) return false;
    VkImage made = *image;
    Later([device, made] { vkDestroyImage(device, made, nullptr); });
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(device, made, &needs);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!Memory(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &memory)) return false;
    if (!Ok(vkBindImageMemory(device, made, memory, 0), "vkBindImageMemory")) return false;
    auto viewInfo = Described<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = made;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!Ok(vkCreateImageView(device, &viewInfo, nullptr, view), "vkCreateImageView")) return false;
    VkImageView madeView = *view;
    Later([device, madeView] { vkDestroyImageView(device, madeView, nullptr); });
    return true;
  }

  bool Module(const CompiledShader& shader, VkShaderModule* module) {
    VkDevice device = runtime_.device;
    auto info = Described<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = shader.spirv.size() * sizeof(std::uint32_t);
    info.pCode = shader.spirv.data();
    if (!Ok(vkCreateShaderModule(device, &info, nullptr, module), "vkCreateShaderModule")) return false;
    VkShaderModule made = *module;
    Later([device, made] { vkDestroyShaderModule(device, made, nullptr); });
    return true;
  }

  std::string message;

 private:
  Runtime& runtime_;
  std::vector<std::function<void()>> cleanups_;
};

void Barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags fromAccess,
             VkAccessFlags toAccess, VkPipelineStageFlags fromStage, VkPipelineStageFlags toStage) {
  auto barrier = Described<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = fromAccess;
  barrier.dstAccessMask = toAccess;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, fromStage, toStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

bool Draw(Runtime& runtime, const FullScreenDraw& draw, DrawScope& scope) {
  VkDevice device = runtime.device;
  constexpr std::uint32_t kTexelBytes = 8;  // four 16-bit floats
  const bool hasTexture = draw.source != nullptr;
  const bool hasConstants = draw.constantsSize != 0;

  // Resources: the source texture and its upload buffer, the constants, the
  // render target and its read-back buffer.
  VkImage sourceImage = VK_NULL_HANDLE;
  VkImageView sourceView = VK_NULL_HANDLE;
  VkBuffer upload = VK_NULL_HANDLE;
  if (hasTexture) {
    if (!scope.Image(VK_FORMAT_R16G16B16A16_SFLOAT, draw.sourceWidth, draw.sourceHeight,
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &sourceImage, &sourceView)) {
      return false;
    }
    void* mapped = nullptr;
    const std::size_t row = static_cast<std::size_t>(draw.sourceWidth) * kTexelBytes;
    if (!scope.HostBuffer(row * draw.sourceHeight, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &upload, &mapped)) return false;
    for (std::uint32_t y = 0; y < draw.sourceHeight; ++y) {
      std::memcpy(static_cast<std::uint8_t*>(mapped) + row * y,
                  draw.source + static_cast<std::size_t>(draw.sourceRowPitch) * y, row);
    }
  }
  VkBuffer constants = VK_NULL_HANDLE;
  if (hasConstants) {
    void* mapped = nullptr;
    if (!scope.HostBuffer(draw.constantsSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &constants, &mapped)) return false;
    std::memcpy(mapped, draw.constants, draw.constantsSize);
  }
  const VkFormat targetFormat = draw.targetFormat == RenderTargetFormat::Bgra8Unorm ? VK_FORMAT_B8G8R8A8_UNORM
                                                                                     : VK_FORMAT_R8G8B8A8_UNORM;
  VkImage targetImage = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE;
  if (!scope.Image(targetFormat, draw.width, draw.height,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &targetImage, &targetView)) {
    return false;
  }
  const std::size_t targetRow = static_cast<std::size_t>(draw.width) * 4;
  VkBuffer readBack = VK_NULL_HANDLE;
  void* readBackBytes = nullptr;
  if (!scope.HostBuffer(targetRow * draw.height, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readBack, &readBackBytes)) {
    return false;
  }

  // Descriptors: b0 and t0 of the pixel stage.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  if (hasConstants) {
    bindings.push_back({kConstantBufferBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                        nullptr});
  }
  if (hasTexture) {
    bindings.push_back({kTextureBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  auto layoutInfo = Described<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  layoutInfo.bindingCount = static_cast<std::uint32_t>(bindings.size());
  layoutInfo.pBindings = bindings.data();
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout")) {
    return false;
  }
  scope.Later([device, setLayout] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
  const VkDescriptorPoolSize poolSizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}};
  auto poolInfo = Described<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 2;
  poolInfo.pPoolSizes = poolSizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), "vkCreateDescriptorPool")) return false;
  scope.Later([device, pool] { vkDestroyDescriptorPool(device, pool, nullptr); });
  auto setInfo = Described<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  setInfo.descriptorPool = pool;
  setInfo.descriptorSetCount = 1;
  setInfo.pSetLayouts = &setLayout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (!scope.Ok(vkAllocateDescriptorSets(device, &setInfo, &set), "vkAllocateDescriptorSets")) return false;
  VkDescriptorBufferInfo bufferInfo{constants, 0, VK_WHOLE_SIZE};
  VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, sourceView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  std::vector<VkWriteDescriptorSet> writes;
  if (hasConstants) {
    auto write = Described<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = kConstantBufferBinding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &bufferInfo;
    writes.push_back(write);
  }
  if (hasTexture) {
    auto write = Described<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = kTextureBinding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    write.pImageInfo = &imageInfo;
    writes.push_back(write);
  }
  vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

  // The render pass leaves the target ready to be copied out.
  VkAttachmentDescription attachment{};
  attachment.format = targetFormat;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;
  auto passInfo = Described<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  passInfo.attachmentCount = 1;
  passInfo.pAttachments = &attachment;
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateRenderPass(device, &passInfo, nullptr, &renderPass), "vkCreateRenderPass")) return false;
  scope.Later([device, renderPass] { vkDestroyRenderPass(device, renderPass, nullptr); });
  auto framebufferInfo = Described<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  framebufferInfo.renderPass = renderPass;
  framebufferInfo.attachmentCount = 1;
  framebufferInfo.pAttachments = &targetView;
  framebufferInfo.width = draw.width;
  framebufferInfo.height = draw.height;
  framebufferInfo.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer), "vkCreateFramebuffer")) {
    return false;
  }
  scope.Later([device, framebuffer] { vkDestroyFramebuffer(device, framebuffer, nullptr); });

  // The pipeline: no vertex input, one triangle, no culling, no blending.
  VkShaderModule vertexModule = VK_NULL_HANDLE;
  VkShaderModule pixelModule = VK_NULL_HANDLE;
  if (!scope.Module(*draw.vertexShader, &vertexModule) || !scope.Module(*draw.pixelShader, &pixelModule)) return false;
  auto pipelineLayoutInfo = Described<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pipelineLayoutInfo.setLayoutCount = 1;
  pipelineLayoutInfo.pSetLayouts = &setLayout;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout),
                "vkCreatePipelineLayout")) {
    return false;
  }
  scope.Later([device, pipelineLayout] { vkDestroyPipelineLayout(device, pipelineLayout, nullptr); });
  VkPipelineShaderStageCreateInfo stages[2] = {
      Described<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      Described<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertexModule;
  stages[0].pName = draw.vertexShader->entryPoint.c_str();
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = pixelModule;
  stages[1].pName = draw.pixelShader->entryPoint.c_str();
  auto vertexInput = Described<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = Described<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkViewport viewport{0.0f, 0.0f, static_cast<float>(draw.width), static_cast<float>(draw.height), 0.0f, 1.0f};
  VkRect2D scissor{{0, 0}, {draw.width, draw.height}};
  auto viewportState = Described<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewportState.viewportCount = 1;
  viewportState.pViewports = &viewport;
  viewportState.scissorCount = 1;
  viewportState.pScissors = &scissor;
  auto raster = Described<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  auto multisample = Described<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  auto blendState = Described<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blendState.attachmentCount = 1;
  blendState.pAttachments = &blend;
  auto pipelineInfo = Described<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  pipelineInfo.stageCount = 2;
  pipelineInfo.pStages = stages;
  pipelineInfo.pVertexInputState = &vertexInput;
  pipelineInfo.pInputAssemblyState = &assembly;
  pipelineInfo.pViewportState = &viewportState;
  pipelineInfo.pRasterizationState = &raster;
  pipelineInfo.pMultisampleState = &multisample;
  pipelineInfo.pColorBlendState = &blendState;
  pipelineInfo.layout = pipelineLayout;
  pipelineInfo.renderPass = renderPass;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
                "vkCreateGraphicsPipelines")) {
    return false;
  }
  scope.Later([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

  // The commands: upload, draw, copy out.
  auto commandInfo = Described<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  commandInfo.commandPool = runtime.commandPool;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  if (!scope.Ok(vkAllocateCommandBuffers(device, &commandInfo, &commands), "vkAllocateCommandBuffers")) return false;
  VkCommandPool commandPool = runtime.commandPool;
  scope.Later([device, commandPool, commands] { vkFreeCommandBuffers(device, commandPool, 1, &commands); });
  auto begin = Described<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!scope.Ok(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer")) return false;
  if (hasTexture) {
    Barrier(commands, sourceImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {draw.sourceWidth, draw.sourceHeight, 1};
    vkCmdCopyBufferToImage(commands, upload, sourceImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Barrier(commands, sourceImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  VkClearValue clear{};
  auto passBegin = Described<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  passBegin.renderPass = renderPass;
  passBegin.framebuffer = framebuffer;
  passBegin.renderArea = scissor;
  passBegin.clearValueCount = 1;
  passBegin.pClearValues = &clear;
  vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &set, 0, nullptr);
  vkCmdDraw(commands, /*vertexCount=*/3, /*instanceCount=*/1, /*firstVertex=*/0, /*firstInstance=*/0);
  vkCmdEndRenderPass(commands);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {draw.width, draw.height, 1};
  vkCmdCopyImageToBuffer(commands, targetImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack, 1, &region);
  auto hostRead = Described<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  hostRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  hostRead.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &hostRead, 0,
                       nullptr, 0, nullptr);
  if (!scope.Ok(vkEndCommandBuffer(commands), "vkEndCommandBuffer")) return false;

  auto fenceInfo = Described<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  if (!scope.Ok(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence")) return false;
  scope.Later([device, fence] { vkDestroyFence(device, fence, nullptr); });
  auto submit = Described<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  if (!scope.Ok(vkQueueSubmit(runtime.queue, 1, &submit, fence), "vkQueueSubmit")) return false;
  if (!scope.Ok(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences")) return false;
  for (std::uint32_t y = 0; y < draw.height; ++y) {
    std::memcpy(draw.target + static_cast<std::size_t>(draw.targetRowPitch) * y,
                static_cast<const std::uint8_t*>(readBackBytes) + targetRow * y, targetRow);
  }
  return true;
}

}  // namespace

const char* VulkanDriverFile() { return kLavapipeDriver; }

DrawOutcome ShaderRuntimeReady() {
  Runtime& runtime = TheRuntime();
  return {runtime.failure.empty(), runtime.failure};
}

DrawOutcome RunFullScreenDraw(const FullScreenDraw& draw) {
  Runtime& runtime = TheRuntime();
  if (!runtime.failure.empty()) return {false, runtime.failure};
  auto usable = [](const CompiledShader* shader, ShaderStage stage) {
    return shader != nullptr && shader->succeeded && shader->stage == stage && !shader->spirv.empty();
  };
  if (!usable(draw.vertexShader, ShaderStage::Vertex) || !usable(draw.pixelShader, ShaderStage::Pixel)) {
    return {false, "a draw needs a compiled vertex shader and a compiled pixel shader"};
  }
  if (draw.width == 0 || draw.height == 0 || draw.target == nullptr || draw.targetRowPitch < draw.width * 4u) {
    return {false, "the render target is empty or its rows are too short"};
  }
  if (draw.constantsSize % 16 != 0 || (draw.constantsSize != 0 && draw.constants == nullptr)) {
    return {false, "a constant buffer is a multiple of 16 bytes"};
  }
  if (draw.source != nullptr &&
      (draw.sourceWidth == 0 || draw.sourceHeight == 0 || draw.sourceRowPitch < draw.sourceWidth * 8u)) {
    return {false, "the source texture is empty or its rows are too short"};
  }
  std::lock_guard<std::mutex> lock(runtime.mutex);
  DrawScope scope(runtime);
  if (!Draw(runtime, draw, scope)) return {false, scope.message};
  return {true, {}};
}

}  // namespace QuenlorEmulation

// Mesa's CPU driver is not built with the sanitizers. ThreadSanitizer sees
// its worker threads hand fences over only in part and reports races wholly
// inside the driver; LeakSanitizer reports a small allocation the driver
// keeps for the life of the process.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libvulkan_lvp.so\n"; }
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\n"; }
#endif
