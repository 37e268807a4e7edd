// SPDX-License-Identifier: MIT
// Owners of what a call acquires from the platform, so that every exit of
// the call releases it: a start-up reference, a socket, a memory block, and
// a block for secrets that is wiped before it goes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace korvane {

// One reference of the socket service's per-process start-up count.
class StartupReference {
public:
    StartupReference() = default;
    StartupReference(const StartupReference&) = delete;
    StartupReference& operator=(const StartupReference&) = delete;
    ~StartupReference() {
        if (held_) platform::Cleanup();
    }
    // Returns 0 or the start-up's Winsock error number.
    int Take() {
        const int rc = platform::Startup(0x0002);
        held_ = rc == 0;
        return rc;
    }
    // Hands the reference to whoever keeps it from now on.
    void Keep() { held_ = false; }

private:
    bool held_ = false;
};

class OwnedSocket {
public:
    OwnedSocket() = default;
    explicit OwnedSocket(platform::Socket s) : s_(s) {}
    OwnedSocket(const OwnedSocket&) = delete;
    OwnedSocket& operator=(const OwnedSocket&) = delete;
    OwnedSocket& operator=(OwnedSocket&& o) noexcept {
        if (this != &o) {
            if (valid()) platform::CloseSocket(s_);
            s_ = std::exchange(o.s_, platform::kInvalidSocket);
        }
        return *this;
    }
    ~OwnedSocket() {
        if (valid()) platform::CloseSocket(s_);
    }
    bool valid() const { return s_ != platform::kInvalidSocket; }
    platform::Socket get() const { return s_; }
    platform::Socket Keep() { return std::exchange(s_, platform::kInvalidSocket); }

private:
    platform::Socket s_ = platform::kInvalidSocket;
};

// A zero-filled block from the platform heap, typed for convenience.
template <typename T>
class OwnedBlock {
public:
    OwnedBlock() = default;
    explicit OwnedBlock(std::size_t bytes) : p_(static_cast<T*>(platform::Allocate(bytes))) {}
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    OwnedBlock(OwnedBlock&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    OwnedBlock& operator=(OwnedBlock&& o) noexcept {
        if (this != &o) {
            platform::Release(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~OwnedBlock() { platform::Release(p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* Keep() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// Overwrites `size` bytes with zeros through a volatile pointer, so that the
// compiler cannot drop the stores as dead.
inline void Wipe(void* data, std::size_t size) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// A zero-filled block that is wiped before it goes back, for buffers that
// hold a password, key material, enciphered data or what was deciphered.
class SensitiveBlock {
public:
    explicit SensitiveBlock(std::size_t size) : block_(size), size_(size) {}
    SensitiveBlock(const SensitiveBlock&) = delete;
    SensitiveBlock& operator=(const SensitiveBlock&) = delete;
    ~SensitiveBlock() {
        if (block_) Wipe(block_.get(), size_);
    }
    std::uint8_t* get() const { return block_.get(); }
    explicit operator bool() const { return static_cast<bool>(block_); }

private:
    OwnedBlock<std::uint8_t> block_;
    std::size_t size_;
};

}  // namespace korvane
