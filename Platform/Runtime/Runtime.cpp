/*
 * Forwards the public calls to a shared RuntimeCore, which holds the contexts, timers and threads,
 * and adds the main queue and the checks that keep clock control to virtual runtimes. Both
 * factories build the core first. Only the system one starts workers; in a virtual runtime the
 * calling thread runs everything.
 */
#include "Platform/Runtime/Runtime.h"

#include "Platform/Runtime/RuntimeCore.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace platform {

std::unique_ptr<Runtime> Runtime::makeSystem(unsigned workerThreads) {
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 2;
    // 16 hardware threads give 4.
    if (workerThreads == 0) workerThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    auto core = std::make_shared<detail::RuntimeCore>(false);
    // Owned before the threads start, so if starting one throws, the destructor joins those
    // already running.
    std::unique_ptr<Runtime> runtime(new Runtime(core));
    core->startWorkers(workerThreads);
    return runtime;
}

std::unique_ptr<Runtime> Runtime::makeVirtual() {
    return std::unique_ptr<Runtime>(new Runtime(std::make_shared<detail::RuntimeCore>(true)));
}

// mainQueue_ is made from core_, so core_ has to stay declared before it.
Runtime::Runtime(std::shared_ptr<detail::RuntimeCore> core)
    : core_(std::move(core)), mainQueue_(core_->makeQueue("main", true)) {}

Runtime::~Runtime() {
    core_->shutdown();
}

void Runtime::stop() {
    core_->shutdown();
}

const Clock& Runtime::clock() const {
    return *core_;
}

TimePoint Runtime::now() const {
    return core_->now();
}

bool Runtime::isVirtual() const {
    return core_->isVirtual();
}

std::shared_ptr<Queue> Runtime::makeQueue(std::string label) {
    return core_->makeQueue(std::move(label), false);
}

void Runtime::runMain() {
    // A context stopped by an earlier stopMain would return from run at once without this.
    core_->main.restart();
    core_->main.run();
}

void Runtime::stopMain() {
    core_->main.stop();
}

void Runtime::setMainWakeup(std::function<void()> wake) {
    core_->setMainWakeup(std::move(wake));
}

std::size_t Runtime::pollMain() {
    // As in runMain, a stopped context runs nothing until it is restarted.
    if (core_->main.stopped()) core_->main.restart();
    return core_->main.poll();
}

std::size_t Runtime::runUntilIdle() {
    if (!isVirtual()) throw std::logic_error("runUntilIdle needs a virtual runtime");
    return core_->runUntilIdle();
}

void Runtime::advance(Duration by) {
    if (!isVirtual()) throw std::logic_error("advance needs a virtual runtime");
    core_->advance(by);
}

bool Runtime::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realLimit) {
    return core_->runUntil(done, realLimit);
}

asio::io_context& Runtime::ioContext() {
    return core_->workers;
}

} // namespace platform
