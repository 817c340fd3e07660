// Bookkeeping of the memory the simulated client hands to the plugin.
#include "host/host_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tandrel::host {

MemoryTracker::~MemoryTracker() { reset(); }

void* MemoryTracker::allocate(size_t bytes, const char* origin) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // malloc may hand out an address that was released before; it is a live block again.
    released_.erase(block);
    outstanding_[block] = origin;
    ++total_;
    return block;
}

char* MemoryTracker::allocateString(const std::string& text, const char* origin) {
    auto* block = static_cast<char*>(allocate(text.size() + 1, origin));
    if (block) std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

unsigned int MemoryTracker::release(void* pointer) {
    if (!pointer) return kErrorOk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = outstanding_.find(pointer);
        if (it == outstanding_.end()) {
            // Never freed: the pointer may not even come from malloc.
            ++badFrees_;
            if (released_.count(pointer)) ++doubleFrees_;
            return kErrorParameterInvalid;
        }
        outstanding_.erase(it);
        released_.insert(pointer);
        // Free while still holding the lock: another thread's malloc must not get this address
        // back and register it before it is marked released here.
        std::free(pointer);
    }
    return kErrorOk;
}

size_t MemoryTracker::outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outstanding_.size();
}

std::vector<std::string> MemoryTracker::outstandingOrigins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> origins;
    for (const auto& entry : outstanding_) origins.push_back(entry.second);
    std::sort(origins.begin(), origins.end());
    return origins;
}

size_t MemoryTracker::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

size_t MemoryTracker::badFrees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return badFrees_;
}

size_t MemoryTracker::doubleFrees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return doubleFrees_;
}

void MemoryTracker::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : outstanding_) std::free(entry.first);
    outstanding_.clear();
    released_.clear();
    total_ = 0;
    badFrees_ = 0;
    doubleFrees_ = 0;
}

}  // namespace tandrel::host
