#pragma once
// Whether the calling thread is the process's main thread: one small file
// per system answers it (main_thread_<system>.cpp), picked by the build.

namespace pendra::bridge::system {

bool onMainThread();

}  // namespace pendra::bridge::system
