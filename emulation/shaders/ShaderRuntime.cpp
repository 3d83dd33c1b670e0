#include "emulation/shaders/ShaderRuntime.h"

#include "emulation/shaders/PictureCopy.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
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
  // Host memory imported as device memory (VK_EXT_external_memory_host):
  // render targets are then drawn where they are.
  PFN_vkGetMemoryHostPointerPropertiesEXT hostPointerProperties = nullptr;
  VkDeviceSize hostPointerAlignment = 0;
  std::string failure;  // empty once the device is ready
  std::mutex mutex;     // one draw at a time on the queue and the pool
};

std::string Failed(const char* step, VkResult result) {
  return std::string(step) + " failed with VkResult " + std::to_string(static_cast<int>(result));
}

bool HasExtension(VkPhysicalDevice device, const char* name) {
  std::uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
  return std::any_of(extensions.begin(), extensions.end(), [name](const VkExtensionProperties& extension) {
    return std::strcmp(extension.extensionName, name) == 0;
  });
}

// Never torn down: the process ends with the device, and draws may run from
// static destructors of other modules.
Runtime& MakeRuntime() {
  auto* runtime = new Runtime;
  struct stat info {};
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
  application.apiVersion = VK_API_VERSION_1_1;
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
  const bool importsHostMemory = HasExtension(runtime->physicalDevice, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
  const char* const extensions[] = {VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME};
  const float priority = 1.0f;
  auto queueInfo = Described<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queueInfo.queueFamilyIndex = runtime->queueFamily;
  queueInfo.queueCount = 1;
  queueInfo.pQueuePriorities = &priority;
  auto deviceInfo = Described<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  deviceInfo.queueCreateInfoCount = 1;
  deviceInfo.pQueueCreateInfos = &queueInfo;
  if (importsHostMemory) {
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = extensions;
  }
  if (VkResult r = vkCreateDevice(runtime->physicalDevice, &deviceInfo, nullptr, &runtime->device); r != VK_SUCCESS) {
    runtime->failure = Failed("vkCreateDevice", r);
    return *runtime;
  }
  vkGetDeviceQueue(runtime->device, runtime->queueFamily, 0, &runtime->queue);
  if (importsHostMemory) {
    auto hostMemory = Described<VkPhysicalDeviceExternalMemoryHostPropertiesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT);
    auto properties = Described<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &hostMemory;
    vkGetPhysicalDeviceProperties2(runtime->physicalDevice, &properties);
    runtime->hostPointerAlignment = hostMemory.minImportedHostPointerAlignment;
    runtime->hostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(runtime->device, "vkGetMemoryHostPointerPropertiesEXT"));
  }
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

// Vulkan objects destroyed together, in reverse order of making.
class Resources {
 public:
  explicit Resources(Runtime& runtime) : runtime_(runtime) {}
  ~Resources() {
    for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) (*it)();
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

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

  // Host-visible, coherent memory for `needs`, bound to its buffer or image
  // by `bind` (the step named `bindStep`) and mapped at `*mapped`.
  template <typename Bind>
  bool MappedMemory(const VkMemoryRequirements& needs, Bind bind, const char* bindStep, void** mapped) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (!Memory(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &memory)) {
      return false;
    }
    if (!Ok(bind(memory), bindStep)) return false;
    return Ok(vkMapMemory(runtime_.device, memory, 0, VK_WHOLE_SIZE, 0, mapped), "vkMapMemory");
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
    return MappedMemory(
        needs, [&](VkDeviceMemory memory) { return vkBindBufferMemory(device, made, memory, 0); }, "vkBindBufferMemory",
        mapped);
  }

  // A linear image in host-visible memory, mapped: the host writes and reads
  // its rows at `*pixels` + row × `*rowPitch` with no staging copies (the CPU
  // driver has one memory for everything).
  bool MappedImage(VkFormat format, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage, VkImage* image,
                   VkImageView* view, std::uint8_t** pixels, VkDeviceSize* rowPitch) {
    VkDevice device = runtime_.device;
    if (!LinearImage(format, width, height, usage, nullptr, image)) return false;
    const VkImage made = *image;
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(device, made, &needs);
    void* mapped = nullptr;
    if (!MappedMemory(
            needs, [&](VkDeviceMemory memory) { return vkBindImageMemory(device, made, memory, 0); },
            "vkBindImageMemory", &mapped)) {
      return false;
    }
    const VkSubresourceLayout layout = LayoutOf(made);
    *pixels = static_cast<std::uint8_t*>(mapped) + layout.offset;
    *rowPitch = layout.rowPitch;
    return View(made, format, view);
  }

  // The host's picture at `pixels` (rows `rowPitch` apart, `bytes` of memory
  // there to use) as a linear colour target that the driver draws into where
  // it is. The image is as wide as the rows, so that its rows lie where the
  // picture's do; a draw's scissor keeps it inside the picture. False when
  // the memory cannot be imported or the driver would lay the image out
  // otherwise: the caller then draws through an image of its own.
  bool ImportedTarget(VkFormat format, std::uint32_t pixelBytes, std::uint8_t* pixels, std::size_t rowPitch,
                      std::uint32_t height, std::size_t bytes, VkImage* image, VkImageView* view) {
    const VkDeviceSize alignment = runtime_.hostPointerAlignment;
    if (runtime_.hostPointerProperties == nullptr || alignment == 0 ||
        reinterpret_cast<std::uintptr_t>(pixels) % alignment != 0 || rowPitch % pixelBytes != 0) {
      return false;
    }
    VkDevice device = runtime_.device;
    constexpr auto kHostMemory = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    auto external = Described<VkExternalMemoryImageCreateInfo>(VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    external.handleTypes = kHostMemory;
    if (!LinearImage(format, static_cast<std::uint32_t>(rowPitch / pixelBytes), height,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, &external, image)) {
      return false;
    }
    const VkImage made = *image;
    const VkSubresourceLayout layout = LayoutOf(made);
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(device, made, &needs);
    const VkDeviceSize size = (needs.size + alignment - 1) / alignment * alignment;
    auto host = Described<VkMemoryHostPointerPropertiesEXT>(VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    if (layout.offset != 0 || layout.rowPitch != rowPitch || size > bytes ||
        runtime_.hostPointerProperties(device, kHostMemory, pixels, &host) != VK_SUCCESS) {
      return false;
    }
    const std::uint32_t types = host.memoryTypeBits & needs.memoryTypeBits;
    if (types == 0) return false;
    auto import = Described<VkImportMemoryHostPointerInfoEXT>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = kHostMemory;
    import.pHostPointer = pixels;
    auto info = Described<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.pNext = &import;
    info.allocationSize = size;
    info.memoryTypeIndex = static_cast<std::uint32_t>(__builtin_ctz(types));
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (vkAllocateMemory(device, &info, nullptr, &memory) != VK_SUCCESS) return false;
    Later([device, memory] { vkFreeMemory(device, memory, nullptr); });
    return vkBindImageMemory(device, made, memory, 0) == VK_SUCCESS && View(made, format, view);
  }

  bool Framebuffer(VkRenderPass pass, VkImageView view, std::uint32_t width, std::uint32_t height,
                   VkFramebuffer* framebuffer) {
    VkDevice device = runtime_.device;
    auto info = Described<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = pass;
    info.attachmentCount = 1;
    info.pAttachments = &view;
    info.width = width;
    info.height = height;
    info.layers = 1;
    if (!Ok(vkCreateFramebuffer(device, &info, nullptr, framebuffer), "vkCreateFramebuffer")) return false;
    const VkFramebuffer made = *framebuffer;
    Later([device, made] { vkDestroyFramebuffer(device, made, nullptr); });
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
  // A linear 2D image, not yet bound, in the pre-initialised layout, which
  // keeps what the host writes before its first use.
  bool LinearImage(VkFormat format, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage,
                   const void* next, VkImage* image) {
    VkDevice device = runtime_.device;
    auto info = Described<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.pNext = next;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    if (!Ok(vkCreateImage(device, &info, nullptr, image), "vkCreateImage")) return false;
    const VkImage made = *image;
    Later([device, made] { vkDestroyImage(device, made, nullptr); });
    return true;
  }

  VkSubresourceLayout LayoutOf(VkImage image) const {
    const VkImageSubresource colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    vkGetImageSubresourceLayout(runtime_.device, image, &colour, &layout);
    return layout;
  }

  bool View(VkImage image, VkFormat format, VkImageView* view) {
    VkDevice device = runtime_.device;
    auto info = Described<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!Ok(vkCreateImageView(device, &info, nullptr, view), "vkCreateImageView")) return false;
    const VkImageView made = *view;
    Later([device, made] { vkDestroyImageView(device, made, nullptr); });
    return true;
  }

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

VkFormat VulkanFormat(RenderTargetFormat format) {
  switch (format) {
    case RenderTargetFormat::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case RenderTargetFormat::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case RenderTargetFormat::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

VkFormat VulkanFormat(SourceFormat format) {
  return format == SourceFormat::Rgba16Float ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_B8G8R8A8_UNORM;
}

// Direct3D reads zeros from a constant buffer past its end and from an
// unbound one: the pixel stage always sees a buffer of the largest size.
constexpr std::size_t kConstantBytes = 65536;

// What a draw's pipeline and resources depend on.
struct PipelineKey {
  std::vector<std::uint32_t> vertexSpirv;
  std::string vertexEntry;
  std::vector<std::uint32_t> pixelSpirv;
  std::string pixelEntry;
  RenderTargetFormat targetFormat = RenderTargetFormat::Bgra8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SourceFormat sourceFormat = SourceFormat::Rgba16Float;
  std::uint32_t sourceWidth = 0;  // 0 without a source: a single zero texel stands in
  std::uint32_t sourceHeight = 0;

  bool Matches(const FullScreenDraw& draw) const {
    const bool hasSource = draw.source != nullptr;
    return targetFormat == draw.targetFormat && width == draw.width && height == draw.height &&
           (hasSource ? sourceFormat == draw.sourceFormat && sourceWidth == draw.sourceWidth &&
                            sourceHeight == draw.sourceHeight
                      : sourceWidth == 0) &&
           vertexEntry == draw.vertexShader->entryPoint && pixelEntry == draw.pixelShader->entryPoint &&
           vertexSpirv == draw.vertexShader->spirv && pixelSpirv == draw.pixelShader->spirv;
  }

  static PipelineKey Of(const FullScreenDraw& draw) {
    PipelineKey key;
    key.vertexSpirv = draw.vertexShader->spirv;
    key.vertexEntry = draw.vertexShader->entryPoint;
    key.pixelSpirv = draw.pixelShader->spirv;
    key.pixelEntry = draw.pixelShader->entryPoint;
    key.targetFormat = draw.targetFormat;
    key.width = draw.width;
    key.height = draw.height;
    if (draw.source != nullptr) {
      key.sourceFormat = draw.sourceFormat;
      key.sourceWidth = draw.sourceWidth;
      key.sourceHeight = draw.sourceHeight;
    }
    return key;
  }
};

// One cached pipeline with everything its draws use again: the source image
// (mapped for the host), the constants, the descriptor set that binds them,
// a command buffer and a fence.
struct Pipeline {
  explicit Pipeline(Runtime& runtime) : resources(runtime) {}

  PipelineKey key;
  Resources resources;
  VkImage sourceImage = VK_NULL_HANDLE;
  std::uint8_t* sourcePixels = nullptr;
  VkDeviceSize sourcePitch = 0;
  bool sourceInGeneralLayout = false;  // after the first draw
  std::uint8_t* constants = nullptr;
  std::size_t constantsWritten = kConstantBytes;  // bytes that may be non-zero
  // A render target of the pipeline's own, made at the first draw into a
  // picture that cannot be drawn in place: the covered pixels are copied
  // into it and back out.
  VkImage copyTarget = VK_NULL_HANDLE;
  std::uint8_t* copyPixels = nullptr;
  VkDeviceSize copyPitch = 0;
  VkFramebuffer copyFramebuffer = VK_NULL_HANDLE;
  bool copyTargetInGeneralLayout = false;
  VkRenderPass renderPass = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

std::atomic<std::uint64_t> pipelinesBuilt{0};
std::atomic<std::uint64_t> drawsInPlace{0};

bool BuildPipeline(Runtime& runtime, const FullScreenDraw& draw, Pipeline& made) {
  VkDevice device = runtime.device;
  Resources& scope = made.resources;
  made.key = PipelineKey::Of(draw);
  const PipelineKey& key = made.key;
  const bool hasSource = key.sourceWidth != 0;
  const std::uint32_t sourceWidth = hasSource ? key.sourceWidth : 1;
  const std::uint32_t sourceHeight = hasSource ? key.sourceHeight : 1;
  const SourceFormat sourceFormat = hasSource ? key.sourceFormat : SourceFormat::Rgba16Float;

  VkImageView sourceView = VK_NULL_HANDLE;
  if (!scope.MappedImage(VulkanFormat(sourceFormat), sourceWidth, sourceHeight, VK_IMAGE_USAGE_SAMPLED_BIT,
                         &made.sourceImage, &sourceView, &made.sourcePixels, &made.sourcePitch)) {
    return false;
  }
  // Without a source the shader reads the one texel, zero.
  std::memset(made.sourcePixels, 0, static_cast<std::size_t>(made.sourcePitch) * sourceHeight);
  VkBuffer constants = VK_NULL_HANDLE;
  void* mapped = nullptr;
  if (!scope.HostBuffer(kConstantBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &constants, &mapped)) return false;
  made.constants = static_cast<std::uint8_t*>(mapped);
  const VkFormat targetFormat = VulkanFormat(key.targetFormat);

  // Descriptors: b0 and t0 of the pixel stage.
  const VkDescriptorSetLayoutBinding bindings[] = {
      {kConstantBufferBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {kTextureBinding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  auto layoutInfo = Described<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  layoutInfo.bindingCount = 2;
  layoutInfo.pBindings = bindings;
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
  if (!scope.Ok(vkAllocateDescriptorSets(device, &setInfo, &made.set), "vkAllocateDescriptorSets")) return false;
  VkDescriptorBufferInfo bufferInfo{constants, 0, VK_WHOLE_SIZE};
  VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, sourceView, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet writes[2] = {Described<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET),
                                    Described<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET)};
  writes[0].dstSet = made.set;
  writes[0].dstBinding = kConstantBufferBinding;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[0].pBufferInfo = &bufferInfo;
  writes[1].dstSet = made.set;
  writes[1].dstBinding = kTextureBinding;
  writes[1].descriptorCount = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  writes[1].pImageInfo = &imageInfo;
  vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

  // The render pass keeps what the target held (a draw writes only what it
  // covers); the images stay in the general layout, where the host reads and
  // writes them between draws.
  VkAttachmentDescription attachment{};
  attachment.format = targetFormat;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;
  VkSubpassDependency toHost{};
  toHost.srcSubpass = 0;
  toHost.dstSubpass = VK_SUBPASS_EXTERNAL;
  toHost.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  toHost.dstStageMask = VK_PIPELINE_STAGE_HOST_BIT;
  toHost.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  auto passInfo = Described<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  passInfo.attachmentCount = 1;
  passInfo.pAttachments = &attachment;
  passInfo.subpassCount = 1;
  passInfo.pSubpasses = &subpass;
  passInfo.dependencyCount = 1;
  passInfo.pDependencies = &toHost;
  if (!scope.Ok(vkCreateRenderPass(device, &passInfo, nullptr, &made.renderPass), "vkCreateRenderPass")) return false;
  VkRenderPass renderPass = made.renderPass;
  scope.Later([device, renderPass] { vkDestroyRenderPass(device, renderPass, nullptr); });

  // The pipeline: no vertex input, triangle lists, no culling, no blending;
  // the viewport and scissor are set per draw.
  VkShaderModule vertexModule = VK_NULL_HANDLE;
  VkShaderModule pixelModule = VK_NULL_HANDLE;
  if (!scope.Module(*draw.vertexShader, &vertexModule) || !scope.Module(*draw.pixelShader, &pixelModule)) return false;
  auto pipelineLayoutInfo = Described<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pipelineLayoutInfo.setLayoutCount = 1;
  pipelineLayoutInfo.pSetLayouts = &setLayout;
  if (!scope.Ok(vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &made.layout), "vkCreatePipelineLayout")) {
    return false;
  }
  VkPipelineLayout pipelineLayout = made.layout;
  scope.Later([device, pipelineLayout] { vkDestroyPipelineLayout(device, pipelineLayout, nullptr); });
  VkPipelineShaderStageCreateInfo stages[2] = {
      Described<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      Described<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertexModule;
  stages[0].pName = key.vertexEntry.c_str();
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = pixelModule;
  stages[1].pName = key.pixelEntry.c_str();
  auto vertexInput =
      Described<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly =
      Described<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewportState =
      Described<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewportState.viewportCount = 1;
  viewportState.scissorCount = 1;
  const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = Described<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamicStates;
  auto raster =
      Described<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  auto multisample =
      Described<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  auto blendState =
      Described<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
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
  pipelineInfo.pDynamicState = &dynamic;
  pipelineInfo.layout = pipelineLayout;
  pipelineInfo.renderPass = renderPass;
  if (!scope.Ok(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &made.pipeline),
                "vkCreateGraphicsPipelines")) {
    return false;
  }
  VkPipeline pipeline = made.pipeline;
  scope.Later([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

  auto commandInfo = Described<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  commandInfo.commandPool = runtime.commandPool;
  commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  commandInfo.commandBufferCount = 1;
  if (!scope.Ok(vkAllocateCommandBuffers(device, &commandInfo, &made.commands), "vkAllocateCommandBuffers")) {
    return false;
  }
  VkCommandPool commandPool = runtime.commandPool;
  VkCommandBuffer commands = made.commands;
  scope.Later([device, commandPool, commands] { vkFreeCommandBuffers(device, commandPool, 1, &commands); });
  auto fenceInfo = Described<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  if (!scope.Ok(vkCreateFence(device, &fenceInfo, nullptr, &made.fence), "vkCreateFence")) return false;
  VkFence fence = made.fence;
  scope.Later([device, fence] { vkDestroyFence(device, fence, nullptr); });
  ++pipelinesBuilt;
  return true;
}

// The pixels a viewport covers, clipped to the target; empty when it covers none.
VkRect2D CoveredRect(const FullScreenDraw& draw) {
  const bool whole = draw.viewportWidth <= 0 || draw.viewportHeight <= 0;
  const double left = whole ? 0 : std::max(0.0, std::floor(static_cast<double>(draw.viewportX)));
  const double top = whole ? 0 : std::max(0.0, std::floor(static_cast<double>(draw.viewportY)));
  const double right =
      whole ? draw.width
            : std::min<double>(draw.width, std::ceil(static_cast<double>(draw.viewportX) + draw.viewportWidth));
  const double bottom =
      whole ? draw.height
            : std::min<double>(draw.height, std::ceil(static_cast<double>(draw.viewportY) + draw.viewportHeight));
  if (!(right > left) || !(bottom > top)) return VkRect2D{{0, 0}, {0, 0}};
  return VkRect2D{{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                  {static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)}};
}

void CopyRows(std::uint8_t* to, std::size_t toPitch, const std::uint8_t* from, std::size_t fromPitch,
              std::size_t rowBytes, std::uint32_t rows) {
  CopyPictureRows(to, toPitch, from, fromPitch, rowBytes, rows);
}

bool Draw(Runtime& runtime, Pipeline& made, const FullScreenDraw& draw, VkRect2D rect, std::string* message) {
  VkDevice device = runtime.device;
  auto ok = [message](VkResult result, const char* step) {
    if (result == VK_SUCCESS) return true;
    *message = Failed(step, result);
    return false;
  };
  if (draw.source != nullptr) {
    const std::size_t row = static_cast<std::size_t>(draw.sourceWidth) * PixelBytes(draw.sourceFormat);
    CopyRows(made.sourcePixels, made.sourcePitch, draw.source, draw.sourceRowPitch, row, draw.sourceHeight);
  }
  if (draw.constantsSize != 0) std::memcpy(made.constants, draw.constants, draw.constantsSize);
  if (made.constantsWritten > draw.constantsSize) {
    std::memset(made.constants + draw.constantsSize, 0, made.constantsWritten - draw.constantsSize);
  }
  made.constantsWritten = draw.constantsSize;

  // The target is drawn where it is when its memory can be imported; else
  // only its covered pixels go into the pipeline's own image and come back.
  const VkFormat targetFormat = VulkanFormat(draw.targetFormat);
  const std::uint32_t pixelBytes = PixelBytes(draw.targetFormat);
  Resources inPlace(runtime);  // this draw's view of the target, released after it
  VkImage targetImage = VK_NULL_HANDLE;
  VkImageView targetView = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  const bool drawnInPlace =
      draw.targetBytes != 0 &&
      inPlace.ImportedTarget(targetFormat, pixelBytes, draw.target, draw.targetRowPitch, draw.height, draw.targetBytes,
                             &targetImage, &targetView) &&
      inPlace.Framebuffer(made.renderPass, targetView, draw.targetRowPitch / pixelBytes, draw.height, &framebuffer);
  bool targetPreinitialized = drawnInPlace;
  const std::size_t rectRow = static_cast<std::size_t>(rect.extent.width) * pixelBytes;
  const std::size_t corner = static_cast<std::size_t>(rect.offset.x) * pixelBytes;
  std::uint8_t* targetCorner = draw.target + static_cast<std::size_t>(draw.targetRowPitch) * rect.offset.y + corner;
  std::uint8_t* imageCorner = nullptr;
  if (!drawnInPlace) {
    if (made.copyTarget == VK_NULL_HANDLE) {
      VkImageView view = VK_NULL_HANDLE;
      if (!made.resources.MappedImage(targetFormat, draw.width, draw.height, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                      &made.copyTarget, &view, &made.copyPixels, &made.copyPitch) ||
          !made.resources.Framebuffer(made.renderPass, view, draw.width, draw.height, &made.copyFramebuffer)) {
        *message = made.resources.message;
        return false;
      }
    }
    targetImage = made.copyTarget;
    framebuffer = made.copyFramebuffer;
    targetPreinitialized = !made.copyTargetInGeneralLayout;
    imageCorner = made.copyPixels + static_cast<std::size_t>(made.copyPitch) * rect.offset.y + corner;
    CopyRows(imageCorner, made.copyPitch, targetCorner, draw.targetRowPitch, rectRow, rect.extent.height);
  }

  VkCommandBuffer commands = made.commands;
  if (!ok(vkResetCommandBuffer(commands, 0), "vkResetCommandBuffer")) return false;
  auto begin = Described<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (!ok(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer")) return false;
  // Out of the pre-initialised layout, keeping what the host wrote: the
  // pipeline's images once, a target drawn in place at every draw.
  if (!made.sourceInGeneralLayout) {
    Barrier(commands, made.sourceImage, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  if (targetPreinitialized) {
    Barrier(commands, targetImage, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_HOST_WRITE_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  }
  auto passBegin = Described<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  passBegin.renderPass = made.renderPass;
  passBegin.framebuffer = framebuffer;
  passBegin.renderArea = rect;
  vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, made.pipeline);
  vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, made.layout, 0, 1, &made.set, 0, nullptr);
  const bool whole = draw.viewportWidth <= 0 || draw.viewportHeight <= 0;
  const VkViewport viewport{whole ? 0.0f : draw.viewportX,
                            whole ? 0.0f : draw.viewportY,
                            whole ? static_cast<float>(draw.width) : draw.viewportWidth,
                            whole ? static_cast<float>(draw.height) : draw.viewportHeight,
                            0.0f,
                            1.0f};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  vkCmdSetScissor(commands, 0, 1, &rect);
  vkCmdDraw(commands, draw.vertexCount, /*instanceCount=*/1, draw.firstVertex, /*firstInstance=*/0);
  vkCmdEndRenderPass(commands);
  if (!ok(vkEndCommandBuffer(commands), "vkEndCommandBuffer")) return false;

  if (!ok(vkResetFences(device, 1, &made.fence), "vkResetFences")) return false;
  auto submit = Described<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  if (!ok(vkQueueSubmit(runtime.queue, 1, &submit, made.fence), "vkQueueSubmit")) return false;
  if (!ok(vkWaitForFences(device, 1, &made.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences")) return false;
  made.sourceInGeneralLayout = true;
  if (drawnInPlace) {
    ++drawsInPlace;
  } else {
    made.copyTargetInGeneralLayout = true;
    CopyRows(targetCorner, draw.targetRowPitch, imageCorner, made.copyPitch, rectRow, rect.extent.height);
  }
  return true;
}

// A handful of pipelines: one per tone mapper and size in use, and room for
// tests that draw several small pictures. Each holds its own source image,
// so the number is kept low.
constexpr std::size_t kCachedPipelines = 4;

std::list<std::unique_ptr<Pipeline>>& Cache() {
  static auto* cache = new std::list<std::unique_ptr<Pipeline>>;  // never torn down, as the runtime
  return *cache;
}

}  // namespace

std::uint32_t PixelBytes(RenderTargetFormat format) { return format == RenderTargetFormat::Rgba16Float ? 8 : 4; }

std::uint32_t PixelBytes(SourceFormat format) { return format == SourceFormat::Rgba16Float ? 8 : 4; }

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
  if (draw.width == 0 || draw.height == 0 || draw.target == nullptr ||
      draw.targetRowPitch < draw.width * PixelBytes(draw.targetFormat)) {
    return {false, "the render target is empty or its rows are too short"};
  }
  if (draw.constantsSize % 16 != 0 || (draw.constantsSize != 0 && draw.constants == nullptr)) {
    return {false, "a constant buffer is a multiple of 16 bytes"};
  }
  if (draw.constantsSize > kConstantBytes) return {false, "a constant buffer holds at most 65536 bytes"};
  if (draw.source != nullptr && (draw.sourceWidth == 0 || draw.sourceHeight == 0 ||
                                 draw.sourceRowPitch < draw.sourceWidth * PixelBytes(draw.sourceFormat))) {
    return {false, "the source texture is empty or its rows are too short"};
  }
  if (draw.vertexCount == 0) return {true, {}};
  const VkRect2D rect = CoveredRect(draw);
  if (rect.extent.width == 0 || rect.extent.height == 0) return {true, {}};
  try {
    std::lock_guard<std::mutex> lock(runtime.mutex);
    auto& cache = Cache();
    auto found = std::find_if(cache.begin(), cache.end(),
                              [&](const std::unique_ptr<Pipeline>& entry) { return entry->key.Matches(draw); });
    if (found != cache.end()) {
      cache.splice(cache.begin(), cache, found);  // most recently used first
    } else {
      auto made = std::make_unique<Pipeline>(runtime);
      if (!BuildPipeline(runtime, draw, *made)) return {false, made->resources.message};
      if (cache.size() >= kCachedPipelines) cache.pop_back();
      cache.push_front(std::move(made));
    }
    std::string message;
    if (!Draw(runtime, *cache.front(), draw, rect, &message)) {
      // Its command buffer and fence are in an unknown state now.
      cache.pop_front();
      return {false, message};
    }
    return {true, {}};
  } catch (const std::bad_alloc&) {
    return {false, "out of memory"};
  }
}

std::uint64_t PipelinesBuilt() { return pipelinesBuilt.load(); }

std::uint64_t DrawsInPlace() { return drawsInPlace.load(); }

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
// Quietly: the tools' tests read everything a tool prints.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
