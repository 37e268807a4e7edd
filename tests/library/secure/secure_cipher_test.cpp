// SPDX-License-Identifier: MIT
// The cipher, the checksum and the block-wise operations: published XTEA
// vectors, the checksum's defining values, padding and key refusal.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/byte_order.h"
#include "secure/checksum.h"
#include "secure/cipher_blocks.h"
#include "secure/code_key.h"
#include "secure/xtea.h"

namespace korvane {
namespace {

using Block = std::array<std::uint8_t, 8>;
using Key = std::array<std::uint8_t, 16>;

// Hex text to bytes with every 32-bit word reversed: the published vectors
// write words most significant byte first, this library least first.
template <std::size_t N>
std::array<std::uint8_t, N> WordsLittleEndian(const std::string& hex) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t source = (i / 4) * 4 + (3 - i % 4);
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * source, 2), nullptr, 16));
    }
    return out;
}

// The reference algorithm's known answers at 32 cycles.
TEST(Xtea, MatchesPublishedVectorsAtThirtyTwoCycles) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"000102030405060708090A0B0C0D0E0F", "4142434445464748", "497DF3D072612CB5"},
        {"000102030405060708090A0B0C0D0E0F", "4141414141414141", "E78F2D13744341D8"},
        {"000102030405060708090A0B0C0D0E0F", "5A5B6E278948D77F", "4141414141414141"},
        {"00000000000000000000000000000000", "4142434445464748", "A0390589F8B8EFA5"},
        {"00000000000000000000000000000000", "4141414141414141", "ED23375A821A8C2D"},
        {"00000000000000000000000000000000", "70E1225D6E4E7655", "4141414141414141"},
    };
    for (const auto& v : vectors) {
        const Key key = WordsLittleEndian<16>(v.key);
        const Block plain = WordsLittleEndian<8>(v.plain);
        const Block cipher = WordsLittleEndian<8>(v.cipher);
        Block block = plain;
        XteaEncipher(32, block.data(), key.data());
        EXPECT_EQ(block, cipher) << v.plain << " under " << v.key;
        XteaDecipher(32, block.data(), key.data());
        EXPECT_EQ(block, plain) << v.cipher << " under " << v.key;
    }
}

TEST(Xtea, CycleCountsBehave) {
    const Key key = WordsLittleEndian<16>("0123456789ABCDEFFEDCBA9876543210");
    const Block plain = {1, 2, 3, 4, 5, 6, 7, 8};

    Block zero = plain;
    XteaEncipher(0, zero.data(), key.data());
    EXPECT_EQ(zero, plain);
    XteaDecipher(0, zero.data(), key.data());
    EXPECT_EQ(zero, plain);

    Block at64 = plain, at72 = plain;
    XteaEncipher(64, at64.data(), key.data());
    XteaEncipher(72, at72.data(), key.data());
    EXPECT_NE(at64, plain);
    EXPECT_NE(at64, at72);
    for (std::uint32_t cycles : {1u, 64u, 72u}) {
        Block block = plain;
        XteaEncipher(cycles, block.data(), key.data());
        XteaDecipher(cycles, block.data(), key.data());
        EXPECT_EQ(block, plain) << cycles << " cycles";
    }
}

#if !defined(_WIN32)
// The cipher runs on a thread whose stack the test owns; once it has
// returned, that stack must hold neither the key's words nor a half of the
// block's plaintext (a deciphered session key, say). The block itself lies
// outside that stack.
constexpr std::size_t kProbeStackSize = 256 * 1024;
alignas(64) std::uint8_t probeStack[kProbeStackSize];
const Key kProbeKey = {0x4B, 0xE1, 0x07, 0x9C, 0x3D, 0xA2, 0x58, 0xF6, 0x11, 0xC7, 0x6E, 0x93, 0x2A, 0xD4, 0x85, 0x3F};
const Block kProbePlain = {0xC5, 0x3A, 0x96, 0x71, 0xE8, 0x0D, 0xB4, 0x5F};

// `bytes` as the host holds the little-endian words that they make.
template <std::size_t N>
std::array<std::uint8_t, N> AsHostWords(const std::array<std::uint8_t, N>& bytes) {
    std::array<std::uint8_t, N> words{};
    for (std::size_t i = 0; i < N / 4; ++i) {
        const std::uint32_t w = static_cast<std::uint32_t>(bytes[4 * i]) |
                                (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
        std::memcpy(words.data() + 4 * i, &w, 4);
    }
    return words;
}

struct Probe {
    void (*cipher)(std::uint32_t, std::uint8_t*, const std::uint8_t*);
    Block block;                        // ciphered in place, off the probed stack
    std::array<std::uint8_t, 16> key;   // the key's words as the host holds them
    std::array<std::uint8_t, 8> plain;  // the plaintext's two halves, likewise
    bool keyLeft = false;
    bool plainLeft = false;
};

// Looks for the key's words and the plaintext's halves in one pass over the
// probed stack, in this frame, so that no call lays a frame over what the
// cipher left. Not instrumented: it reads stack memory that belongs to no
// live frame.
__attribute__((noinline, no_sanitize_address)) void* CipherAndLook(void* arg) {
    auto* probe = static_cast<Probe*>(arg);
    probe->cipher(32, probe->block.data(), kProbeKey.data());
    const volatile std::uint8_t* stack = probeStack;
    for (std::size_t at = 0; at + 4 <= kProbeStackSize; at += 4) {
        std::size_t key = 0;
        while (key < 16 && at + key < kProbeStackSize && stack[at + key] == probe->key[key]) ++key;
        std::size_t y = 0, z = 0;
        while (y < 4 && stack[at + y] == probe->plain[y]) ++y;
        while (z < 4 && stack[at + z] == probe->plain[4 + z]) ++z;
        probe->keyLeft = probe->keyLeft || key == 16;
        probe->plainLeft = probe->plainLeft || y == 4 || z == 4;
    }
    return nullptr;
}

TEST(Xtea, LeavesNeitherKeyWordsNorPlaintextOnTheStack) {
    Block cipherText = kProbePlain;
    XteaEncipher(32, cipherText.data(), kProbeKey.data());
    for (const auto cipher : {&XteaEncipher, &XteaDecipher}) {
        const char* what = cipher == &XteaEncipher ? "enciphering" : "deciphering";
        std::memset(probeStack, 0, sizeof probeStack);
        Probe probe{cipher, cipher == &XteaEncipher ? kProbePlain : cipherText, AsHostWords(kProbeKey),
                    AsHostWords(kProbePlain)};
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_attr_init(&attributes), 0);
        ASSERT_EQ(pthread_attr_setstack(&attributes, probeStack, sizeof probeStack), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attributes, CipherAndLook, &probe), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        pthread_attr_destroy(&attributes);
        EXPECT_EQ(probe.block, cipher == &XteaEncipher ? cipherText : kProbePlain) << what;
        EXPECT_FALSE(probe.keyLeft) << what << ": the key's words";
        EXPECT_FALSE(probe.plainLeft) << what << ": a half of the plaintext";
    }
}
#endif

TEST(Checksum, DefiningValues) {
    const std::vector<std::uint8_t> ff360(360, 0xFF), ff361(361, 0xFF), zeros(8, 0);
    const std::uint8_t a[] = {0x41};
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(ComputeChecksum(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ComputeChecksum(zeros.data(), 8), 0xFFFFFFFFu);
    EXPECT_EQ(ComputeChecksum(a, 1), 0x00410041u);
    EXPECT_EQ(ComputeChecksum(abc, 3), 0x024A0126u);
    EXPECT_EQ(ComputeChecksum(ff360.data(), 360), 0xD7286699u);
    EXPECT_EQ(ComputeChecksum(ff361.data(), 361), 0x3EC16798u);
}

struct TestKey : CipherKey {
    TestKey() {
        valid = 1;
        for (int i = 0; i < kKeySize; ++i) key[i] = static_cast<std::uint8_t>(0x30 + i);
    }
};

// Enciphers 16 bytes the long way, one block at a time.
std::array<std::uint8_t, 16> EncipherGroup(std::array<std::uint8_t, 16> group, const CipherKey& key) {
    XteaEncipher(72, group.data(), key.key);
    XteaEncipher(72, group.data() + 8, key.key);
    return group;
}

TEST(EncipherBlocks, PadsToWholeGroupsAndStoresTheChecksum) {
    const TestKey key;
    const struct {
        std::int32_t length;
        std::int32_t padded;
    } cases[] = {{0, 0}, {1, 16}, {8, 16}, {9, 16}, {16, 16}, {17, 32}};
    for (const auto& c : cases) {
        std::array<std::uint8_t, 40> plain{};
        for (int i = 0; i < c.length; ++i) plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
        std::array<std::uint8_t, 40> out;
        out.fill(0xEE);
        std::uint8_t checksum[4] = {};
        ASSERT_EQ(EncipherBlocks(key, c.length, plain.data(), checksum, out.data()), c.padded) << c.length;
        EXPECT_EQ(GetBe32(checksum), ComputeChecksum(plain.data(), static_cast<std::uint32_t>(c.length)));
        // Each group is the zero-padded plaintext enciphered block by block.
        for (int at = 0; at < c.padded; at += 16) {
            std::array<std::uint8_t, 16> group{};
            std::memcpy(group.data(), plain.data() + at, 16);  // plain is zero beyond length
            const auto expected = EncipherGroup(group, key);
            EXPECT_EQ(0, std::memcmp(out.data() + at, expected.data(), 16)) << c.length << " at " << at;
        }
        EXPECT_EQ(out[static_cast<std::size_t>(c.padded)], 0xEE) << "nothing written past the padded length";
    }
}

TEST(EncipherBlocks, WorksInPlaceAndWithoutChecksum) {
    const TestKey key;
    std::array<std::uint8_t, 16> separate{}, inPlace{};
    const std::uint8_t plain[5] = {1, 2, 3, 4, 5};
    std::memcpy(inPlace.data(), plain, 5);
    inPlace[10] = 0x77;  // padding must overwrite whatever stood there
    EXPECT_EQ(EncipherBlocks(key, 5, plain, nullptr, separate.data()), 16);
    EXPECT_EQ(EncipherBlocks(key, 5, inPlace.data(), nullptr, inPlace.data()), 16);
    EXPECT_EQ(separate, inPlace);
}

TEST(EncipherBlocks, EmptyPlaintextStoresTheEmptyChecksum) {
    const TestKey key;
    std::uint8_t checksum[4] = {};
    std::uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(EncipherBlocks(key, 0, out, checksum, out), 0);
    EXPECT_EQ(GetBe32(checksum), 0xFFFFFFFFu);
    EXPECT_EQ(out[0], 9);
}

TEST(DecipherBlocks, UndoesEncipherAndChecksTheChecksum) {
    const TestKey key;
    std::array<std::uint8_t, 20> wire{};
    const char* text = "hello, printer!";  // 15 bytes
    std::uint8_t checksum[4];
    ASSERT_EQ(EncipherBlocks(key, 15, reinterpret_cast<const std::uint8_t*>(text), checksum, wire.data()), 16);
    wire[16] = 0xD1;  // beyond the last whole group: copied, not deciphered
    wire[19] = 0xD4;

    std::array<std::uint8_t, 20> out{};
    EXPECT_EQ(DecipherBlocks(key, 15, 20, wire.data(), checksum, out.data()), 0);
    EXPECT_EQ(0, std::memcmp(out.data(), text, 15));
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[16], 0xD1);
    EXPECT_EQ(out[19], 0xD4);

    EXPECT_EQ(DecipherBlocks(key, 15, 16, wire.data(), nullptr, out.data()), 0);

    checksum[3] ^= 1;
    out.fill(0);
    EXPECT_EQ(DecipherBlocks(key, 15, 16, wire.data(), checksum, out.data()), kChecksumMismatch);
    EXPECT_EQ(0, std::memcmp(out.data(), text, 15)) << "the deciphered bytes stay";
    // A checksum that would reach past the data is a mismatch, not a read.
    EXPECT_EQ(DecipherBlocks(key, 17, 16, wire.data(), checksum, out.data()), kChecksumMismatch);
}

TEST(CipherBlocks, AbsentKeyWritesNothing) {
    const CipherKey none;
    std::array<std::uint8_t, 16> data{}, out;
    out.fill(0x5A);
    std::uint8_t checksum[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(EncipherBlocks(none, 8, data.data(), checksum, out.data()), -1);
    EXPECT_EQ(DecipherBlocks(none, 8, 16, data.data(), checksum, out.data()), -1);
    for (std::uint8_t b : out) EXPECT_EQ(b, 0x5A);
    for (std::uint8_t b : checksum) EXPECT_EQ(b, 0x5A);
}

TEST(CodeKey, HighByteAtTheEndsOfEachWordLowByteBetween) {
    CipherKey key;
    MakeCodeKey(0x1234, &key);
    EXPECT_EQ(key.valid, 1);
    const std::uint8_t expected[16] = {0x12, 0x34, 0x34, 0x12, 0x12, 0x34, 0x34, 0x12,
                                       0x12, 0x34, 0x34, 0x12, 0x12, 0x34, 0x34, 0x12};
    EXPECT_EQ(0, std::memcmp(key.key, expected, 16));

    CipherKey same;
    MakeCodeKey(static_cast<std::int32_t>(0xABCD1234u), &same);
    EXPECT_EQ(0, std::memcmp(same.key, key.key, 16)) << "bits above 15 play no part";
}

}  // namespace
}  // namespace korvane
