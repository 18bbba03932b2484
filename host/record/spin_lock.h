// SPDX-License-Identifier: MIT
// A lock for critical sections of a few instructions: taking it free costs
// one atomic exchange and giving it back one store. A thread that finds it
// taken yields until it is given back.
#ifndef QORBASIC_HOST_SPIN_LOCK_H
#define QORBASIC_HOST_SPIN_LOCK_H

#include <atomic>
#include <thread>

namespace qorbasic {
namespace host {

class SpinLock {
public:
    void lock() noexcept {
        while (taken_.exchange(true, std::memory_order_acquire)) {
            while (taken_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

}  // namespace host
}  // namespace qorbasic

#endif
