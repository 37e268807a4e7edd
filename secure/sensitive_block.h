// A zero-filled platform block that is wiped before it goes back, for
// buffers that hold key material, enciphered data or what was deciphered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/owned.h"
#include "secure/cipher_key.h"

namespace korvane {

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
