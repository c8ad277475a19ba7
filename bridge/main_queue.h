#pragma once
#include <node_api.h>

#include <functional>

namespace pendra::bridge {

// Whether the calling thread is the process's main thread.
bool onMainThread();

// Makes the main thread's event loop (env's) the queue that other threads
// hand work to. Called on the main thread; later calls change nothing.
void attachMainQueue(napi_env env);

// Ends the queue once the main thread begins to exit (process.on('exit'), or
// the environment's cleanup): callers waiting in runSync return false at
// once, and every later post fails. Called on the main thread.
void closeMainQueue();
bool mainQueueClosed();

// Runs work on the main thread later, in the order posted. False when no
// main loop takes work (the module was never loaded on the main thread, or
// the main loop is shutting down); the work is then dropped.
bool postToMain(std::function<void()> work);

// Runs work inline on the main thread, else hands it over and waits for it
// (runSync) or not (runAsync). False when work could not be run.
bool runSync(const std::function<void()>& work);
bool runAsync(std::function<void()> work);

}  // namespace pendra::bridge
