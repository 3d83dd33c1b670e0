// The emulated GPU's shader cores: a few threads shared by every device in
// the process, running the bands of rows of a blit in parallel. Each call is
// a job of its own, so blits from several encoder threads run at the same
// time and share the workers; none waits for another's whole blit.
#pragma once

#include <cstddef>
#include <utility>

namespace QuenlorEmulation {

// A borrowed callable `void(std::size_t task)`: nothing is copied or
// allocated per call.
class RowTasks {
 public:
  template <class Work>
  explicit RowTasks(const Work& work)
      : context_(&work),
        run_([](const void* context, std::size_t task) { (*static_cast<const Work*>(context))(task); }) {}
  void operator()(std::size_t task) const { run_(context_, task); }

 private:
  const void* context_;
  void (*run_)(const void*, std::size_t);
};

// Runs `tasks(task)` for every task in [0, count) on the calling thread and
// the pool's workers, and returns when every task has finished. When a task
// throws, the tasks not yet begun are skipped and the exception is rethrown
// here, after no worker touches the job any more.
void RunRowTasks(std::size_t count, const RowTasks& tasks);

// Threads the pool runs beside the caller: one less than the processors this
// process may run on, at most seven.
std::size_t RowPoolWorkers();

}  // namespace QuenlorEmulation
