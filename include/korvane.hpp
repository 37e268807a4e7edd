// SPDX-License-Identifier: MIT
// KORVANE for C++: owners, values and exceptions over the C interface of
// korvane.h. Header-only: every function here is inline and calls only the
// library's C entry points, so a program built with any compiler and
// standard library works with libkorvane.so.0 and KORVANE.dll, and no C++
// type crosses the library's boundary. C++17 or later.
//
// Every operation comes twice: one throws korvane::error (a
// std::system_error) and one takes a std::error_code& and is noexcept.
// The codes are the library's own (korvane::error_category()); a socket
// failure comes as the extended socket family with its Winsock number in
// it, whatever call it came from, and compares equal to the std::errc
// that the number stands for. Without exceptions (-fno-exceptions) the
// throwing forms abort: use the error_code forms.
#ifndef KORVANE_HPP
#define KORVANE_HPP

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
#include <span>
#endif

#include "korvane.h"
#include "korvane_tables.hpp"

namespace korvane {

// ---- Views of contiguous memory ---------------------------------------------

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
template <class T>
using span = std::span<T>;
#else
// Where the standard library has no std::span: the part of it that this
// header uses.
template <class T>
class span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using iterator = T*;

    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    template <class U, std::size_t N, class = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
    constexpr span(std::array<U, N>& array) noexcept : data_(array.data()), size_(N) {}
    template <class U, std::size_t N, class = std::enable_if_t<std::is_convertible_v<const U (*)[], T (*)[]>>>
    constexpr span(const std::array<U, N>& array) noexcept : data_(array.data()), size_(N) {}

    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr span first(std::size_t count) const noexcept { return {data_, count}; }
    constexpr span subspan(std::size_t offset, std::size_t count) const noexcept { return {data_ + offset, count}; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

namespace detail {
template <class T>
inline constexpr bool is_byte_v = sizeof(T) == 1 && std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>;

template <class Range>
using range_element_t = std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const Range&>()))>>;

template <class Range, class = void>
struct is_byte_range : std::false_type {};
template <class Range>
struct is_byte_range<Range, std::void_t<decltype(std::data(std::declval<const Range&>())),
                                        decltype(std::size(std::declval<const Range&>()))>>
    : std::bool_constant<is_byte_v<range_element_t<Range>>> {};
}  // namespace detail

// Any contiguous bytes that a call reads: a std::vector, std::array,
// std::string, std::span or C array of char, unsigned char, std::byte or
// std::uint8_t, or a pointer and a size. A string literal is its characters
// without the terminating zero.
class byte_view {
public:
    constexpr byte_view() noexcept = default;
    template <class T, class = std::enable_if_t<detail::is_byte_v<T>>>
    byte_view(const T* data, std::size_t size) noexcept
        : data_(reinterpret_cast<const std::uint8_t*>(data)), size_(size) {}
    template <class Range, class = std::enable_if_t<detail::is_byte_range<Range>::value &&
                                                    !std::is_array_v<std::remove_reference_t<Range>>>>
    byte_view(const Range& range) noexcept  // NOLINT(google-explicit-constructor): a view of any bytes
        : byte_view(std::data(range), std::size(range)) {}
    template <class T, std::size_t N, class = std::enable_if_t<detail::is_byte_v<T>>>
    byte_view(const T (&array)[N]) noexcept  // NOLINT(google-explicit-constructor)
        : byte_view(array, std::is_same_v<T, char> && N > 0 && array[N - 1] == '\0' ? N - 1 : N) {}

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    operator span<const std::uint8_t>() const noexcept { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// ---- Errors ---------------------------------------------------------------------

namespace detail {

inline const names::result_name* find_name(const names::result_name* first, const names::result_name* last,
                                           std::int32_t code) noexcept {
    const names::result_name* row = std::find_if(first, last,
                                                 [code](const names::result_name& r) { return r.code == code; });
    return row != last ? row : nullptr;
}
template <std::size_t N>
const names::result_name* find_name(const names::result_name (&rows)[N], std::int32_t code) noexcept {
    return find_name(rows, rows + N, code);
}

// The detail of a value of an extended family (XRC_IS_..._ERROR), whose
// low 24 bits carry it.
inline std::uint32_t family_detail(std::int32_t value) noexcept {
    return static_cast<std::uint32_t>(-static_cast<std::int64_t>(value)) & 0x00FFFFFFu;
}
inline bool is_device_family(std::int32_t v) noexcept { return v <= XRC_DEVICE_ERROR && v >= -0x01FFFFFF; }
inline bool is_socket_family(std::int32_t v) noexcept { return v <= XRC_SOCKET_ERROR && v >= -0x03FFFFFF; }
inline std::int32_t in_family(std::int32_t marker, std::uint32_t detail) noexcept {
    return static_cast<std::int32_t>(-(static_cast<std::int64_t>(-static_cast<std::int64_t>(marker)) |
                                       static_cast<std::int64_t>(detail & 0x00FFFFFFu)));
}

inline std::string hex(std::uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xFu];
    return text;
}

inline std::string named(const names::result_name& row) { return std::string(row.name) + ": " + row.meaning; }

// The std::errc that a Winsock number stands for, where there is one.
inline std::optional<std::errc> portable_condition(std::int32_t winsock) noexcept {
    switch (static_cast<winsock_error>(winsock)) {
        case winsock_error::interrupted: return std::errc::interrupted;
        case winsock_error::access: return std::errc::permission_denied;
        case winsock_error::invalid: return std::errc::invalid_argument;
        case winsock_error::would_block: return std::errc::operation_would_block;
        case winsock_error::in_progress: return std::errc::operation_in_progress;
        case winsock_error::already: return std::errc::connection_already_in_progress;
        case winsock_error::message_size: return std::errc::message_size;
        case winsock_error::family_not_supported: return std::errc::address_family_not_supported;
        case winsock_error::address_in_use: return std::errc::address_in_use;
        case winsock_error::address_not_available: return std::errc::address_not_available;
        case winsock_error::network_down: return std::errc::network_down;
        case winsock_error::network_unreachable: return std::errc::network_unreachable;
        case winsock_error::network_reset: return std::errc::network_reset;
        case winsock_error::connection_aborted: return std::errc::connection_aborted;
        case winsock_error::connection_reset: return std::errc::connection_reset;
        case winsock_error::no_buffers: return std::errc::no_buffer_space;
        case winsock_error::is_connected: return std::errc::already_connected;
        case winsock_error::not_connected: return std::errc::not_connected;
        case winsock_error::timed_out: return std::errc::timed_out;
        case winsock_error::connection_refused: return std::errc::connection_refused;
        case winsock_error::host_unreachable: return std::errc::host_unreachable;
        default: return std::nullopt;
    }
}

class result_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "korvane"; }
    std::string message(int value) const override {
        const std::int32_t code = static_cast<std::int32_t>(value);
        if (const names::result_name* row = find_name(names::session_results, code)) return named(*row);
        if (const names::result_name* row = find_name(names::extended_results, code)) return named(*row);
        if (is_device_family(code)) {
            return named(*find_name(names::extended_families, XRC_DEVICE_ERROR)) + " (status " +
                   hex(family_detail(code), 6) + ")";
        }
        if (is_socket_family(code)) {
            const std::uint32_t number = family_detail(code);
            const names::result_name* winsock = find_name(names::winsock_errors, static_cast<std::int32_t>(number));
            return named(*find_name(names::extended_families, XRC_SOCKET_ERROR)) + " (" +
                   (winsock ? named(*winsock) : std::to_string(number)) + ")";
        }
        return "unknown result " + std::to_string(value);
    }
    // Timeouts and the socket failures whose Winsock numbers have a
    // portable meaning compare equal to that std::errc.
    std::error_condition default_error_condition(int value) const noexcept override {
        const std::int32_t code = static_cast<std::int32_t>(value);
        if (code == RC_TIMEOUT || code == XRC_NO_ANSWER) return std::make_error_condition(std::errc::timed_out);
        if (code == RC_NO_MEMORY) return std::make_error_condition(std::errc::not_enough_memory);
        if (is_socket_family(code)) {
            if (auto portable = portable_condition(static_cast<std::int32_t>(family_detail(code)))) {
                return std::make_error_condition(*portable);
            }
        }
        return std::error_condition(value, *this);
    }
};

class list_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "korvane-list"; }
    std::string message(int value) const override {
        if (const names::result_name* row = find_name(names::list_results, static_cast<std::int32_t>(value))) {
            return named(*row);
        }
        return "unknown result " + std::to_string(value);
    }
};

}  // namespace detail

// The category of every result of the P_ and Px_ calls: RC_ and XRC_
// codes by the names of korvane.h, and the two extended families, whose
// values carry a status word's or a Winsock number's low 24 bits.
inline const std::error_category& error_category() noexcept {
    static const detail::result_category category;
    return category;
}
// The request-list utilities' results, where -1 and -2 are RC_ITEM_EXISTS
// and RC_LIST_FULL.
inline const std::error_category& list_error_category() noexcept {
    static const detail::list_category category;
    return category;
}

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), error_category()}; }
inline std::error_code make_error_code(xerrc e) noexcept { return {static_cast<int>(e), error_category()}; }
inline std::error_code make_error_code(list_errc e) noexcept { return {static_cast<int>(e), list_error_category()}; }

// The code of a library result `result` whose error word is `word`: a
// socket failure becomes the extended socket family with its Winsock
// number, every other result stays as it is.
inline std::error_code result_code(std::int32_t result, std::int32_t word) noexcept {
    if (result == RC_SOCKET_ERROR) result = detail::in_family(XRC_SOCKET_ERROR, static_cast<std::uint32_t>(word));
    return {static_cast<int>(result), error_category()};
}

// The Winsock number of a socket failure, if `code` is one.
inline std::optional<winsock_error> socket_error_of(const std::error_code& code) noexcept {
    if (code.category() != error_category() || !detail::is_socket_family(static_cast<std::int32_t>(code.value()))) {
        return std::nullopt;
    }
    return static_cast<winsock_error>(detail::family_detail(static_cast<std::int32_t>(code.value())));
}
// The status word's low 24 bits of a device failure, if `code` is one.
inline std::optional<std::uint32_t> device_status_of(const std::error_code& code) noexcept {
    if (code.category() != error_category() || !detail::is_device_family(static_cast<std::int32_t>(code.value()))) {
        return std::nullopt;
    }
    return detail::family_detail(static_cast<std::int32_t>(code.value()));
}

// What every throwing operation throws: the code, the C call it came from
// (in what()) and the call's error word, whole: the Winsock number after a
// socket failure, the printer's status word after a reply that was not
// clean.
class error : public std::system_error {
public:
    error(std::error_code code, std::int32_t word, const char* call) : std::system_error(code, call), word_(word) {}
    std::int32_t error_word() const noexcept { return word_; }

private:
    std::int32_t word_;
};

namespace detail {
[[noreturn]] inline void raise(std::error_code code, std::int32_t word, const char* call) {
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
    throw error(code, word, call);
#else
    (void)code, (void)word, (void)call;
    std::abort();
#endif
}
inline void raise_if(const std::error_code& code, std::int32_t word, const char* call) {
    if (code) raise(code, word, call);
}
// The throwing form of an operation whose error_code form is op(ec,
// word): its result, or korvane::error with the C call's name and the
// error word.
template <class Op>
auto or_throw(const char* call, Op&& op) {
    std::error_code ec;
    std::int32_t word = 0;
    if constexpr (std::is_void_v<decltype(op(ec, word))>) {
        op(ec, word);
        raise_if(ec, word, call);
    } else {
        auto result = op(ec, word);
        raise_if(ec, word, call);
        return result;
    }
}

// A C length for `size` bytes, or false when it is beyond int32_t.
inline bool c_length(std::size_t size, std::int32_t* length) noexcept {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    *length = static_cast<std::int32_t>(size);
    return true;
}
// A pointer that the C calls accept for a view of no bytes too.
inline const std::uint8_t* non_null(const byte_view& view) noexcept {
    static const std::uint8_t kNothing = 0;
    return view.data() != nullptr ? view.data() : &kNothing;
}
// Milliseconds for a C wait or bound: at least 0, at most INT32_MAX.
inline std::int32_t c_milliseconds(std::chrono::milliseconds wait) noexcept {
    const auto count = wait.count();
    if (count <= 0) return 0;
    return count >= std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(count);
}
}  // namespace detail

}  // namespace korvane

namespace std {
template <>
struct is_error_code_enum<korvane::errc> : true_type {};
template <>
struct is_error_code_enum<korvane::xerrc> : true_type {};
template <>
struct is_error_code_enum<korvane::list_errc> : true_type {};
}  // namespace std

namespace korvane {

// ---- Addresses ----------------------------------------------------------------

enum class ip_version : std::int32_t { v4 = FAMILY_IPV4, v6 = FAMILY_IPV6 };

// A printer's IPv4 or IPv6 address, in network order, and for a
// link-local IPv6 address the index of the interface it is reached on
// (0: as the library chooses it).
class address {
public:
    static address v4(const std::array<std::uint8_t, 4>& bytes) noexcept {
        address a;
        std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
        return a;
    }
    static address v6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t interface_index = 0) noexcept {
        address a;
        a.version_ = ip_version::v6;
        a.bytes_ = bytes;
        a.interface_ = interface_index;
        return a;
    }
    // "198.18.0.2", "fe80::2", "fe80::2%3" (the interface by its index; a
    // name needs the host's if_nametoindex), "::ffff:198.18.0.2".
    static address parse(std::string_view text) {
        return detail::or_throw("korvane::address::parse",
                                [&](std::error_code& ec, std::int32_t&) { return parse(text, ec); });
    }
    static address parse(std::string_view text, std::error_code& ec) noexcept {
        address a;
        ec = a.read(text) ? std::error_code() : make_error_code(errc::bad_parameter);
        return ec ? address() : a;
    }

    ip_version version() const noexcept { return version_; }
    // The bytes that the C calls take: 4 or 16.
    span<const std::uint8_t> bytes() const& noexcept { return {bytes_.data(), version_ == ip_version::v4 ? 4u : 16u}; }
    span<const std::uint8_t> bytes() const&& = delete;
    std::uint32_t interface_index() const noexcept { return interface_; }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::int32_t c_family() const noexcept { return static_cast<std::int32_t>(version_); }

    friend bool operator==(const address& a, const address& b) noexcept {
        return a.version_ == b.version_ && a.bytes_ == b.bytes_ && a.interface_ == b.interface_;
    }
    friend bool operator!=(const address& a, const address& b) noexcept { return !(a == b); }

private:
    // A decimal number of at most `max`, moving `at`.
    static bool number(std::string_view text, std::size_t* at, std::uint32_t max, std::uint32_t* value) noexcept {
        std::size_t i = *at;
        std::uint32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - *at < 10) {
            v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
            if (v > max) return false;
            ++i;
        }
        if (i == *at || (text[*at] == '0' && i - *at > 1)) return false;
        *at = i;
        *value = v;
        return true;
    }
    static bool dotted(std::string_view text, std::uint8_t* out) noexcept {
        std::size_t at = 0;
        for (int part = 0; part < 4; ++part) {
            std::uint32_t v = 0;
            if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
            if (!number(text, &at, 255, &v)) return false;
            out[part] = static_cast<std::uint8_t>(v);
        }
        return at == text.size();
    }
    static int hex_digit(char c) noexcept {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static bool colons(std::string_view text, std::uint8_t* out) noexcept {
        std::array<std::uint16_t, 8> groups{};
        int count = 0, gap = -1;
        std::size_t at = 0;
        if (text.substr(0, 2) == "::") {
            gap = 0;
            at = 2;
        } else if (!text.empty() && text[0] == ':') {
            return false;
        }
        while (at < text.size()) {
            if (count == 8) return false;
            const std::size_t end = std::min(text.find(':', at), text.size());
            const std::string_view group = text.substr(at, end - at);
            if (group.find('.') != std::string_view::npos) {
                // An IPv4 tail takes the last two groups.
                std::uint8_t v4[4];
                if (end != text.size() || count > 6 || !dotted(group, v4)) return false;
                groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
                groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
                at = end;
                break;
            }
            if (group.empty() || group.size() > 4) return false;
            std::uint32_t v = 0;
            for (char c : group) {
                const int d = hex_digit(c);
                if (d < 0) return false;
                v = v << 4 | static_cast<std::uint32_t>(d);
            }
            groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v);
            at = end;
            if (at == text.size()) break;
            if (text.substr(at, 2) == "::") {
                if (gap >= 0) return false;
                gap = count;
                at += 2;
            } else {
                ++at;
                if (at == text.size()) return false;  // a trailing single colon
            }
        }
        if (gap < 0 && count != 8) return false;
        if (gap >= 0 && count > 7) return false;
        std::array<std::uint16_t, 8> full{};
        const int fill = 8 - count;
        for (int i = 0, j = 0; i < count; ++i, ++j) {
            if (i == gap) j += fill;
            full[static_cast<std::size_t>(j)] = groups[static_cast<std::size_t>(i)];
        }
        for (std::size_t i = 0; i < 8; ++i) {
            out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFFu);
        }
        return true;
    }
    bool read(std::string_view text) noexcept {
        if (text.find(':') == std::string_view::npos) return dotted(text, bytes_.data());
        version_ = ip_version::v6;
        const std::size_t percent = text.find('%');
        if (percent != std::string_view::npos) {
            std::size_t at = percent + 1;
            if (!number(text, &at, std::numeric_limits<std::uint32_t>::max() / 10, &interface_) || at != text.size()) {
                return false;
            }
            text = text.substr(0, percent);
        }
        return colons(text, bytes_.data());
    }

    ip_version version_ = ip_version::v4;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t interface_ = 0;
};

// ---- The printer's side of a session ------------------------------------------

// The 104 bytes that a printer describes itself with; the library copies
// them unchanged, and bytes 14 to 27 identify the printer.
class printer_info {
public:
    printer_info() noexcept = default;
    explicit printer_info(const PrinterInfo& raw) noexcept { std::memcpy(bytes_.data(), raw.bytes, bytes_.size()); }
    span<const std::uint8_t> bytes() const& noexcept { return {bytes_.data(), bytes_.size()}; }
    span<const std::uint8_t> bytes() const&& = delete;
    span<const std::uint8_t> identity() const& noexcept {
        return {bytes_.data() + PRINTER_IDENTITY_OFFSET, PRINTER_IDENTITY_SIZE};
    }
    span<const std::uint8_t> identity() const&& = delete;
    // The identity as text, up to its first zero byte.
    std::string identity_text() const {
        const char* first = reinterpret_cast<const char*>(bytes_.data() + PRINTER_IDENTITY_OFFSET);
        return std::string(first, std::find(first, first + PRINTER_IDENTITY_SIZE, '\0'));
    }
    friend bool operator==(const printer_info& a, const printer_info& b) noexcept { return a.bytes_ == b.bytes_; }
    friend bool operator!=(const printer_info& a, const printer_info& b) noexcept { return !(a == b); }

private:
    std::array<std::uint8_t, PRINTER_INFO_SIZE> bytes_{};
};

// ---- Arguments as types -------------------------------------------------------

enum class channel : std::int32_t {
    main = SESSION_STREAM_MAIN,      // TCP 50700: commands, transfers, jobs
    datagram = SESSION_DATAGRAM,     // UDP 50701: settings, status, identification
    secure = SESSION_STREAM_SECURE,  // TCP 50702: the security lock
    aux = SESSION_STREAM_AUX,        // TCP 50703: receiving only
};

// Card positions of the printer; print_on_card takes 0 or 5 alone.
enum class position : std::int32_t { p0 = 0, p1 = 1, p2 = 2, p3 = 3, p4 = 4, p5 = 5 };
enum class transfer_position : std::int32_t { p0 = 0, p5 = 5 };

enum class plane : std::int32_t {
    p1 = PLANE_1,
    p2 = PLANE_2,
    p4 = PLANE_4,
    p8 = PLANE_8,
    p32 = PLANE_32,
    p64 = PLANE_64,
};
// The planes that have a look-up table.
enum class lut_plane : std::int32_t { p1 = PLANE_1, p2 = PLANE_2, p4 = PLANE_4, p8 = PLANE_8 };

// What print_on_film prints: planes and a mode, joined with |.
enum class print_selection : std::int32_t {
    planes_1_2_4 = PRINT_PLANES_1_2_4,
    plane_8 = PRINT_PLANE_8,
    plane_64 = PRINT_PLANE_64,
    plane_32 = PRINT_PLANE_32,
    mode_1 = PRINT_MODE_1,
    mode_2 = PRINT_MODE_2,
};
constexpr print_selection operator|(print_selection a, print_selection b) noexcept {
    return static_cast<print_selection>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}

// Magnetic track codes, one type per track; none leaves the track out.
enum class track1 : std::int32_t {
    none = 0,
    code7 = MG_TRACK1_CODE7,
    code22 = MG_TRACK1_CODE22,
    code23 = MG_TRACK1_CODE23,
    code24 = MG_TRACK1_CODE24,
};
enum class track2 : std::int32_t { none = 0, code36 = MG_TRACK2_CODE36 };
enum class track3 : std::int32_t {
    none = 0,
    code52 = MG_TRACK3_CODE52,
    code54 = MG_TRACK3_CODE54,
    code55 = MG_TRACK3_CODE55,
};

enum class reply_kind : std::int32_t {
    bare = REPLY_KIND_BARE,
    settings = REPLY_KIND_SETTINGS,
    properties = REPLY_KIND_PROPERTIES,
    status = REPLY_KIND_STATUS,
    unit_ready = REPLY_KIND_UNIT_READY,
    magnetic_read = REPLY_KIND_MAGNETIC_READ,
    control_answer = REPLY_KIND_CONTROL_ANSWER,
    printer_info = REPLY_KIND_PRINTER_INFO,
    log_data = REPLY_KIND_LOG_DATA,
    secured = REPLY_KIND_SECURED,
};

// What an event loop waits for on a session's socket before it calls
// in again (PL_WAIT_...); none: call again later (a datagram session's
// port held by another socket: in 500 ms).
enum class wait_for : std::int32_t { none = 0, readable = PL_WAIT_READABLE, writable = PL_WAIT_WRITABLE };

// Where a step of a connect or a flush stands: done, or what to wait for.
struct progress {
    bool done = false;
    wait_for wants = wait_for::none;
};

// What P_CheckGoAhead found: nothing yet, or which go-ahead answer.
enum class go_ahead : std::int32_t { none = 0, first = 1, second = 2 };

// ---- Replies ----------------------------------------------------------------

// How a reply came: clean, with a non-zero status word, as the printer's
// error reply, or as a message that the library does not classify (the
// answer to read_position among them, with its status and sequence).
enum class reply_outcome : std::int32_t {
    clean = RC_OK,
    status = 1,
    error_reply = RC_ERROR_REPLY,
    unrecognised = RC_BAD_REPLY,
};

struct magnetic_track {
    std::uint8_t code = 0;
    std::string characters;
};
struct magnetic_read {
    std::uint8_t result = 0;  // the answer's result byte
    std::vector<magnetic_track> tracks;
};

class session;

// One message from the printer, as P_CheckReply classified it.
class reply {
public:
    std::uint32_t sequence() const noexcept { return sequence_; }
    std::uint32_t status() const noexcept { return status_; }
    reply_kind kind() const noexcept { return kind_; }
    reply_outcome outcome() const noexcept { return outcome_; }
    bool clean() const noexcept { return outcome_ == reply_outcome::clean; }
    // The body, inside this reply: it lives as long as the reply does.
    span<const std::uint8_t> body() const& noexcept { return {data_.data(), length_}; }
    span<const std::uint8_t> body() const&& = delete;

    // Throws unless the reply is clean: an error reply as a device failure
    // with its status word, a non-zero status word as result 1.
    const reply& expect_clean(const char* what = "korvane::reply") const {
        std::error_code ec;
        expect_clean(ec);
        detail::raise_if(ec, static_cast<std::int32_t>(status_), what);
        return *this;
    }
    void expect_clean(std::error_code& ec) const noexcept {
        switch (outcome_) {
            case reply_outcome::clean: ec.clear(); break;
            case reply_outcome::status: ec = {1, error_category()}; break;
            case reply_outcome::error_reply:
                ec = {detail::in_family(XRC_DEVICE_ERROR, status_), error_category()};
                break;
            case reply_outcome::unrecognised: ec = make_error_code(errc::bad_reply); break;
        }
    }

    // The tracks of a magnetic read, decoded: byte 0 8, byte 1 the
    // result byte, byte 2 the count, then per track its code, its length
    // and its characters. errc::bad_reply for another kind or a body that
    // does not add up.
    magnetic_read tracks() const {
        return detail::or_throw("korvane::reply::tracks",
                                [&](std::error_code& ec, std::int32_t&) { return tracks(ec); });
    }
    magnetic_read tracks(std::error_code& ec) const {
        magnetic_read read;
        ec = make_error_code(errc::bad_reply);
        if (kind_ != reply_kind::magnetic_read || length_ < 3 || data_[0] != 8) return {};
        read.result = data_[1];
        std::size_t at = 3;
        for (std::uint8_t n = 0; n < data_[2]; ++n) {
            if (at + 2 > length_ || at + 2 + data_[at + 1] > length_) return {};
            const char* first = reinterpret_cast<const char*>(data_.data() + at + 2);
            read.tracks.push_back({data_[at], std::string(first, data_[at + 1])});
            at += 2u + data_[at + 1];
        }
        ec.clear();
        return read;
    }
    // The PrinterInfo that answers who_are_you.
    korvane::printer_info printer_info() const {
        return detail::or_throw("korvane::reply::printer_info",
                                [&](std::error_code& ec, std::int32_t&) { return printer_info(ec); });
    }
    korvane::printer_info printer_info(std::error_code& ec) const noexcept {
        if (kind_ != reply_kind::printer_info || length_ != PRINTER_INFO_SIZE) {
            ec = make_error_code(errc::bad_reply);
            return {};
        }
        ec.clear();
        PrinterInfo raw;
        std::memcpy(raw.bytes, data_.data(), sizeof raw.bytes);
        return korvane::printer_info(raw);
    }

private:
    friend class session;
    std::array<std::uint8_t, REPLY_DATA_CAPACITY> data_{};
    std::size_t length_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint32_t status_ = 0;
    reply_kind kind_ = reply_kind::bare;
    reply_outcome outcome_ = reply_outcome::clean;
};

// ---- Request lists -------------------------------------------------------------

// A request for settings, properties or status: the identifiers asked
// for, in the 512-byte list that the flush commands complete and send.
class info_request_list {
public:
    info_request_list() noexcept = default;
    info_request_list(std::initializer_list<std::uint8_t> ids) {
        for (std::uint8_t id : ids) add(id);
    }
    // list_errc::item_exists, list_full; a refused item leaves the list as
    // it was.
    void add(std::uint8_t id) {
        detail::or_throw(count_ == 0 ? "U_Set1stPrinterInfo" : "U_SetNextPrinterInfo",
                         [&](std::error_code& ec, std::int32_t&) { add(id, ec); });
    }
    void add(std::uint8_t id, std::error_code& ec) noexcept {
        const std::int32_t rc = count_ == 0 ? U_Set1stPrinterInfo(id, &raw_) : U_SetNextPrinterInfo(id, &raw_);
        ec = rc == RC_OK ? std::error_code() : std::error_code(rc, list_error_category());
        if (rc == RC_OK) ++count_;
    }
    std::size_t size() const noexcept { return count_; }
    InfoRequestList* native() noexcept { return &raw_; }

private:
    InfoRequestList raw_{};
    std::size_t count_ = 0;
};

// Setting values to write: items of an identifier and 0 to
// SETTING_VALUE_MAX bytes.
class setting_value_list {
public:
    setting_value_list() noexcept { U_InitializeSettingValue(&raw_); }
    setting_value_list& add(std::uint8_t id, byte_view value) {
        detail::or_throw("U_SetNextSettingValue", [&](std::error_code& ec, std::int32_t&) { add(id, value, ec); });
        return *this;
    }
    void add(std::uint8_t id, byte_view value, std::error_code& ec) noexcept {
        std::int32_t length = 0;
        const std::int32_t rc = detail::c_length(value.size(), &length)
                                    ? U_SetNextSettingValue(id, length, detail::non_null(value), &raw_)
                                    : RC_BAD_PARAMETER;
        ec = rc == RC_OK ? std::error_code() : std::error_code(rc, list_error_category());
    }
    SettingValueList* native() noexcept { return &raw_; }

private:
    SettingValueList raw_{};
};

// ---- Commands --------------------------------------------------------------------
//
// Each command is a value of its arguments; session::send sends it and
// returns the sequence number that it carries. `call` makes the C call.

namespace detail {
using command_call = std::int32_t(KORVANE_CALL*)(PrinterSession*, std::int32_t*, const std::int32_t*);
// A command without arguments of its own.
template <command_call Call>
struct plain_command {
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return Call(s, e, n);
    }
};
}  // namespace detail

struct test_unit_ready : detail::plain_command<P_TestUnitReady> {
    static constexpr const char* name = "P_TestUnitReady";
};
struct read_position : detail::plain_command<P_ReadPosition> {
    static constexpr const char* name = "P_ReadPosition";
};
struct rezero_unit {
    static constexpr const char* name = "P_RezeroUnit";
    std::uint8_t mode = 0;  // its low five bits are sent
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_RezeroUnit(s, e, n, mode);
    }
};
namespace detail {
using motion_call = std::int32_t(KORVANE_CALL*)(PrinterSession*, std::int32_t*, const std::int32_t*, std::int32_t,
                                                std::int32_t, std::int32_t, std::int32_t);
struct load_card_name {
    static constexpr const char* value = "P_LoadCard";
};
struct move_card_name {
    static constexpr const char* value = "P_MoveCard";
};
// Loading a card and moving it take the same arguments.
template <motion_call Call, class Name>
struct card_motion {
    static constexpr const char* name = Name::value;
    position to = position::p0;
    bool bit4 = false;
    bool bit7 = false;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return Call(s, e, n, static_cast<std::int32_t>(to), bit4, bit7, option);
    }
};
}  // namespace detail

using load_card = detail::card_motion<P_LoadCard, detail::load_card_name>;
using move_card = detail::card_motion<P_MoveCard, detail::move_card_name>;
struct ic_control {
    static constexpr const char* name = "P_ICControl";
    bool first = false;
    bool second = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_ICControl(s, e, n, first, second);
    }
};
struct print_on_film {
    static constexpr const char* name = "P_PrintOnFilm";
    print_selection selection = print_selection::planes_1_2_4;
    bool bit5 = false;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_PrintOnFilm(s, e, n, static_cast<std::int32_t>(selection), bit5, option);
    }
};
// Plane 8 alone, as a security print.
struct security_print {
    static constexpr const char* name = "P_SecurityPrint";
    bool bit5 = false;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_SecurityPrint(s, e, n, PRINT_PLANE_8, bit5, option);
    }
};
struct print_on_card {
    static constexpr const char* name = "P_PrintOnCard";
    transfer_position at = transfer_position::p0;
    bool bit4 = false;
    std::uint8_t value = 0;
    bool bit5 = false;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_PrintOnCard(s, e, n, static_cast<std::int32_t>(at), bit4, value, bit5, option);
    }
};
struct read_magnetic {
    static constexpr const char* name = "P_ReadMG";
    track1 first = track1::none;
    track2 second = track2::none;
    track3 third = track3::none;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_ReadMG(s, e, n, static_cast<std::int32_t>(first), static_cast<std::int32_t>(second),
                        static_cast<std::int32_t>(third));
    }
};
// One track to write: its code and characters (more than the code holds
// are cut to it).
template <class Code>
struct track {
    Code code = Code::none;
    byte_view characters{};
};
struct write_magnetic {
    static constexpr const char* name = "P_WriteMG";
    track<track1> first{};
    track<track2> second{};
    track<track3> third{};
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        std::int32_t lengths[3];
        if (!length(first, &lengths[0]) || !length(second, &lengths[1]) || !length(third, &lengths[2])) {
            return RC_BAD_PARAMETER;
        }
        return P_WriteMG(s, e, n, static_cast<std::int32_t>(first.code), lengths[0], characters(first),
                         static_cast<std::int32_t>(second.code), lengths[1], characters(second),
                         static_cast<std::int32_t>(third.code), lengths[2], characters(third));
    }

private:
    // The library cuts a track to its code's maximum, so any size beyond
    // int32_t may go as the largest length.
    template <class Code>
    static bool length(const track<Code>& t, std::int32_t* out) noexcept {
        if (!detail::c_length(t.characters.size(), out)) *out = std::numeric_limits<std::int32_t>::max();
        return true;
    }
    template <class Code>
    static const std::uint8_t* characters(const track<Code>& t) noexcept {
        return t.code == Code::none ? t.characters.data() : detail::non_null(t.characters);
    }
};
struct image_out {
    static constexpr const char* name = "P_ImageOut";
    korvane::plane plane = korvane::plane::p1;
    byte_view data{};
    bool flag = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        std::int32_t length = 0;
        if (!detail::c_length(data.size(), &length)) return RC_BAD_PARAMETER;
        return P_ImageOut(s, e, n, data.data(), length, static_cast<std::int32_t>(plane), flag);
    }
};
struct lut_out {
    static constexpr const char* name = "P_LUTOut";
    lut_plane plane = lut_plane::p1;
    byte_view table{};
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        std::int32_t length = 0;
        if (!detail::c_length(table.size(), &length)) return RC_BAD_PARAMETER;
        return P_LUTOut(s, e, n, detail::non_null(table), length, static_cast<std::int32_t>(plane));
    }
};

// Which settings request: code 4, or the second form, code 10.
enum class settings_form : std::int32_t { code4 = 1, code10 = 0 };

// The flush commands complete the list's header in place and send it.
struct request_settings {
    static constexpr const char* name = "P_FlushSettingReq";
    info_request_list& list;
    settings_form form = settings_form::code4;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_FlushSettingReq(s, e, n, list.native(), static_cast<std::int32_t>(form), option);
    }
};
namespace detail {
using info_request_call = std::int32_t(KORVANE_CALL*)(PrinterSession*, std::int32_t*, const std::int32_t*,
                                                      InfoRequestList*, std::int32_t);
struct properties_name {
    static constexpr const char* value = "P_FlushPropertyReq";
};
struct status_name {
    static constexpr const char* value = "P_FlushStatusReq";
};
// Asking for properties and for status take the same arguments.
template <info_request_call Call, class Name>
struct info_request {
    static constexpr const char* name = Name::value;
    info_request_list& list;
    bool option = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return Call(s, e, n, list.native(), option);
    }
};
}  // namespace detail

using request_properties = detail::info_request<P_FlushPropertyReq, detail::properties_name>;
using request_status = detail::info_request<P_FlushStatusReq, detail::status_name>;
struct write_settings {
    static constexpr const char* name = "P_FlushSettingValue";
    setting_value_list& list;
    bool option4 = false;
    bool option1 = false;
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        return P_FlushSettingValue(s, e, n, list.native(), option4, option1);
    }
};
struct query_queue : detail::plain_command<P_QueryQueueStatus> {
    static constexpr const char* name = "P_QueryQueueStatus";
};
struct who_are_you : detail::plain_command<P_WhoAreYou> {
    static constexpr const char* name = "P_WhoAreYou";
};
// A password operation; `value` holds as many bytes as the type carries
// (PASSWORD_SHORT_SIZE or PASSWORD_LONG_SIZE; fewer are padded with zeros)
// or none. The library's copy is wiped after the send, and so is this
// call's.
struct set_password {
    static constexpr const char* name = "P_PasswordSet";
    std::int32_t type = 0;
    byte_view value{};
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* n) const noexcept {
        const names::password_type* row = std::find_if(
            std::begin(names::password_types), std::end(names::password_types),
            [this](const names::password_type& r) { return r.type == type; });
        if (row != std::end(names::password_types) && value.size() > static_cast<std::size_t>(row->value_size)) {
            return RC_BAD_PARAMETER;
        }
        std::uint8_t padded[PASSWORD_LONG_SIZE] = {};
        if (value.size() > sizeof padded) return RC_BAD_PARAMETER;
        if (!value.empty()) std::memcpy(padded, value.data(), value.size());
        const std::uint8_t* given = value.empty() ? nullptr : padded;
        const std::int32_t rc = P_PasswordSet(s, e, n, type, given, given);
        volatile std::uint8_t* wipe = padded;
        for (std::size_t i = 0; i < sizeof padded; ++i) wipe[i] = 0;
        return rc;
    }
};
// The job announcement: two texts, cut at JOB_TEXT1_UNITS and
// JOB_TEXT2_UNITS code units; its answer carries PRINT_JOB_SEQUENCE.
struct print_job {
    static constexpr const char* name = "P_SendPrintJob";
    static constexpr std::uint32_t fixed_sequence = PRINT_JOB_SEQUENCE;
    std::u16string_view first{};
    std::u16string_view second{};
    std::int32_t call(PrinterSession* s, std::int32_t* e, const std::int32_t* /*n*/) const noexcept {
        Utf16Unit one[JOB_TEXT1_UNITS + 1] = {};
        Utf16Unit two[JOB_TEXT2_UNITS + 1] = {};
        std::copy_n(first.begin(), std::min<std::size_t>(first.size(), JOB_TEXT1_UNITS), one);
        std::copy_n(second.begin(), std::min<std::size_t>(second.size(), JOB_TEXT2_UNITS), two);
        return P_SendPrintJob(s, e, one, two);
    }
};

namespace detail {
template <class Command, class = void>
struct has_fixed_sequence : std::false_type {};
template <class Command>
struct has_fixed_sequence<Command, std::void_t<decltype(Command::fixed_sequence)>> : std::true_type {};
}  // namespace detail

// ---- Sessions ------------------------------------------------------------------

// One session with a printer on one channel: the owner of a
// PrinterSession, closed when it is destroyed. Commands carry numbers from
// the session's own counter (from 1, or where set_next_sequence puts it)
// unless the caller gives one; replies to other numbers that a wait
// passes over are held for a later wait or check_reply.
class session {
public:
    session() noexcept = default;
    session(session&& other) noexcept { take(other); }
    session& operator=(session&& other) noexcept {
        if (this != &other) {
            close_quietly();
            take(other);
        }
        return *this;
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session() { close_quietly(); }

    using native_handle_type = KorvaneSocket;

    // Opens a session as P_Connect does: a stream channel waits up to 30 s
    // for the printer's acceptance. A refusal is result 1. An address with
    // an interface index connects through PL_ConnectWithin, which takes it,
    // with no bound of its own.
    static session connect(const address& to, channel kind = channel::main) {
        return detail::or_throw(
            to.interface_index() != 0 ? "PL_ConnectWithin" : "P_Connect",
            [&](std::error_code& ec, std::int32_t& word) { return open(to, kind, std::nullopt, ec, word); });
    }
    static session connect(const address& to, channel kind, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return open(to, kind, std::nullopt, ec, word);
    }
    // The same, ended within `bound` in all: a socket failure with
    // winsock_error::timed_out once it has passed.
    static session connect(const address& to, channel kind, std::chrono::milliseconds bound) {
        return detail::or_throw("PL_ConnectWithin", [&](std::error_code& ec, std::int32_t& word) {
            return open(to, kind, bound, ec, word);
        });
    }
    static session connect(const address& to, channel kind, std::chrono::milliseconds bound,
                           std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return open(to, kind, bound, ec, word);
    }

    // A connect in steps, which never blocks: the session is connecting;
    // call poll_connect once, then whenever its socket is ready for what
    // it wants, until it is done. The caller owns the deadline; destroying
    // the session abandons the connect.
    static session start_connect(const address& to, channel kind = channel::main) {
        return detail::or_throw("PL_ConnectStart",
                                [&](std::error_code& ec, std::int32_t& word) { return start(to, kind, ec, word); });
    }
    static session start_connect(const address& to, channel kind, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return start(to, kind, ec, word);
    }
    // One step: done (info() filled on a stream channel), or what to wait
    // for. A refusal is result 1; after it or a failure only destroying or
    // closing the session is left.
    progress poll_connect() {
        return detail::or_throw("PL_ConnectPoll",
                                [&](std::error_code& ec, std::int32_t& word) { return step(ec, word); });
    }
    progress poll_connect(std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return step(ec, word);
    }

    bool is_open() const noexcept { return native_ != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }
    channel kind() const noexcept { return kind_; }
    // The printer's description from its acceptance (zeros on the datagram
    // channel, which exchanges nothing when it opens).
    const printer_info& info() const noexcept { return info_; }
    PrinterSession* native() const noexcept { return native_; }

    // Closes the session; it is released also when closing the socket
    // fails, and the session is empty afterwards either way.
    void close() {
        std::int32_t word = 0;
        std::error_code ec = close_session(word);
        detail::raise_if(ec, word, "P_Close");
    }
    void close(std::error_code& ec) noexcept {
        std::int32_t word = 0;
        ec = close_session(word);
    }

    std::uint32_t next_sequence() const noexcept { return next_; }
    void set_next_sequence(std::uint32_t next) noexcept { next_ = next; }

    // Sends `command` with the next number of the counter, or with
    // `sequence`, and returns the number it carries. It does not wait:
    // collect the answer with wait or check_reply. The counter moves on
    // whenever the command may have reached the wire, not when it was
    // refused.
    template <class Command>
    std::uint32_t send(const Command& command) {
        return detail::or_throw(Command::name, [&](std::error_code& ec, std::int32_t& word) {
            return send_numbered(command, next_, true, ec, word);
        });
    }
    template <class Command>
    std::uint32_t send(const Command& command, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return send_numbered(command, next_, true, ec, word);
    }
    template <class Command, class = std::enable_if_t<!detail::has_fixed_sequence<Command>::value>>
    std::uint32_t send(const Command& command, std::uint32_t sequence) {
        return detail::or_throw(Command::name, [&](std::error_code& ec, std::int32_t& word) {
            return send_numbered(command, sequence, false, ec, word);
        });
    }
    template <class Command, class = std::enable_if_t<!detail::has_fixed_sequence<Command>::value>>
    std::uint32_t send(const Command& command, std::uint32_t sequence, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return send_numbered(command, sequence, false, ec, word);
    }

    // One message from the printer, a held one first: nullopt when nothing
    // arrived within `wait` (0: only what has already arrived).
    std::optional<reply> check_reply(std::chrono::milliseconds wait) {
        return detail::or_throw("P_CheckReply",
                                [&](std::error_code& ec, std::int32_t& word) { return take_reply(wait, ec, word); });
    }
    std::optional<reply> check_reply(std::chrono::milliseconds wait, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return take_reply(wait, ec, word);
    }

    // The reply to `sequence`, within `timeout` in all: replies to other
    // numbers are held. errc::timeout when it does not come; errc::bad_reply
    // once kMaxHeld replies are held (a printer answering what was never
    // asked).
    static constexpr std::size_t kMaxHeld = 1024;
    reply wait(std::uint32_t sequence, std::chrono::milliseconds timeout) {
        return detail::or_throw("P_CheckReply", [&](std::error_code& ec, std::int32_t& word) {
            return await_reply(sequence, timeout, ec, word);
        });
    }
    reply wait(std::uint32_t sequence, std::chrono::milliseconds timeout, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return await_reply(sequence, timeout, ec, word);
    }
    // Replies that a wait passed over and no call has taken yet.
    std::size_t held_replies() const noexcept { return held_.size(); }

    // ---- An event loop's view

    // The socket to watch: a file descriptor on POSIX hosts, a SOCKET on
    // Windows. It stays the session's: never close it.
    native_handle_type native_handle() const {
        return detail::or_throw("PL_Socket", [&](std::error_code& ec, std::int32_t&) { return native_handle(ec); });
    }
    native_handle_type native_handle(std::error_code& ec) const noexcept {
        native_handle_type handle = 0;
        ec = result_code(PL_Socket(native_, &handle), 0);
        return handle;
    }
    // The messages that check_reply(0) takes without the socket being
    // readable: the whole ones the library holds and the replies a wait
    // held. A loop takes them before it waits on the socket again.
    std::size_t held_messages() const noexcept {
        std::int32_t count = 0;
        if (PL_HeldMessages(native_, &count) != RC_OK || count < 0) count = 0;
        return static_cast<std::size_t>(count) + held_.size();
    }
    // Sends that never wait: what the socket does not take is kept, later
    // commands queue behind it (errc::send_queue_full past the library's
    // limit, nothing sent), and flush moves it on.
    void set_non_blocking(bool on) {
        std::int32_t word = 0;
        const std::int32_t rc = PL_SetNonBlocking(native_, &word, on);
        detail::raise_if(result_code(rc, word), word, "PL_SetNonBlocking");
    }
    void set_non_blocking(bool on, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        const std::int32_t rc = PL_SetNonBlocking(native_, &word, on);
        ec = result_code(rc, word);
    }
    // Done once nothing is kept; else wait for writable and call again.
    progress flush() {
        return detail::or_throw("PL_Flush",
                                [&](std::error_code& ec, std::int32_t& word) { return flush_step(ec, word); });
    }
    progress flush(std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return flush_step(ec, word);
    }
    // The bytes kept unsent (0 in blocking mode).
    std::uint64_t unsent() const noexcept {
        std::int64_t bytes = 0;
        if (PL_Unsent(native_, &bytes) != RC_OK || bytes < 0) bytes = 0;
        return static_cast<std::uint64_t>(bytes);
    }

    void keep_alive() {
        std::int32_t word = 0;
        const std::int32_t rc = P_KeepAlive(native_, &word);
        detail::raise_if(result_code(rc, word), word, "P_KeepAlive");
    }
    void keep_alive(std::error_code& ec) noexcept {
        std::int32_t word = 0;
        const std::int32_t rc = P_KeepAlive(native_, &word);
        ec = result_code(rc, word);
    }
    go_ahead check_go_ahead() {
        return detail::or_throw("P_CheckGoAhead",
                                [&](std::error_code& ec, std::int32_t& word) { return look_for_go_ahead(ec, word); });
    }
    go_ahead check_go_ahead(std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return look_for_go_ahead(ec, word);
    }

private:
    static std::int32_t c_interface(const address& to) noexcept {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(to.interface_index(), INT32_MAX));
    }
    static session open(const address& to, channel kind, std::optional<std::chrono::milliseconds> bound,
                        std::error_code& ec, std::int32_t& word) noexcept {
        session s;
        PrinterInfo raw{};
        const auto c_kind = static_cast<std::int32_t>(kind);
        const std::int32_t rc = bound || to.interface_index() != 0
                                    ? PL_ConnectWithin(&s.native_, c_kind, &word, to.c_family(), to.data(),
                                                       c_interface(to), &raw,
                                                       bound ? detail::c_milliseconds(*bound)
                                                             : std::numeric_limits<std::int32_t>::max())
                                    : P_Connect(&s.native_, c_kind, &word, to.c_family(), to.data(), &raw, 0);
        ec = result_code(rc, word);
        if (rc != RC_OK) return session();
        s.kind_ = kind;
        if (kind != channel::datagram) s.info_ = printer_info(raw);
        return s;
    }
    static session start(const address& to, channel kind, std::error_code& ec, std::int32_t& word) noexcept {
        session s;
        const std::int32_t rc = PL_ConnectStart(&s.native_, static_cast<std::int32_t>(kind), &word, to.c_family(),
                                                to.data(), c_interface(to));
        ec = result_code(rc, word);
        if (rc != RC_OK) return session();
        s.kind_ = kind;
        return s;
    }
    progress step(std::error_code& ec, std::int32_t& word) noexcept {
        PrinterInfo raw{};
        std::int32_t wants = 0;
        const std::int32_t rc = PL_ConnectPoll(native_, &word, &raw, &wants);
        if (rc == PL_IN_PROGRESS) {
            ec.clear();
            return {false, static_cast<wait_for>(wants)};
        }
        ec = result_code(rc, word);
        if (rc == RC_OK && kind_ != channel::datagram) info_ = printer_info(raw);
        return {rc == RC_OK, wait_for::none};
    }
    progress flush_step(std::error_code& ec, std::int32_t& word) noexcept {
        std::int32_t wants = 0;
        const std::int32_t rc = PL_Flush(native_, &word, &wants);
        if (rc == PL_IN_PROGRESS) {
            ec.clear();
            return {false, static_cast<wait_for>(wants)};
        }
        ec = result_code(rc, word);
        return {rc == RC_OK, wait_for::none};
    }
    void take(session& other) noexcept {
        native_ = std::exchange(other.native_, nullptr);
        kind_ = other.kind_;
        info_ = other.info_;
        next_ = other.next_;
        held_ = std::move(other.held_);
        other.held_.clear();
    }
    std::error_code close_session(std::int32_t& word) noexcept {
        PrinterSession* s = std::exchange(native_, nullptr);
        held_.clear();
        if (s == nullptr) return {};
        const std::int32_t rc = P_Close(s, &word);
        return result_code(rc, word);
    }
    void close_quietly() noexcept {
        std::int32_t word = 0;
        (void)close_session(word);
    }

    template <class Command>
    std::uint32_t send_numbered(const Command& command, std::uint32_t sequence, bool counted, std::error_code& ec,
                                std::int32_t& word) noexcept {
        if constexpr (detail::has_fixed_sequence<Command>::value) {
            counted = false;
            sequence = Command::fixed_sequence;
        }
        const std::int32_t given = static_cast<std::int32_t>(sequence);
        const std::int32_t rc = command.call(native_, &word, &given);
        ec = result_code(rc, word);
        if (counted && (rc == RC_OK || rc == RC_SOCKET_ERROR)) ++next_;
        return sequence;
    }

    std::optional<reply> receive(std::chrono::milliseconds wait, std::error_code& ec, std::int32_t& word) noexcept {
        reply r;
        std::int32_t sequence = 0, kind = 0, length = 0;
        const std::int32_t rc = P_CheckReply(native_, &word, &sequence, &kind, r.data_.data(), &length,
                                             detail::c_milliseconds(wait));
        switch (rc) {
            case RC_OK:
            case 1:
            case RC_ERROR_REPLY:
            case RC_BAD_REPLY:
                ec.clear();
                r.outcome_ = static_cast<reply_outcome>(rc);
                r.sequence_ = static_cast<std::uint32_t>(sequence);
                r.status_ = static_cast<std::uint32_t>(word);
                r.kind_ = static_cast<reply_kind>(kind);
                r.length_ = static_cast<std::size_t>(std::clamp<std::int32_t>(length, 0, REPLY_DATA_CAPACITY));
                return r;
            case RC_TIMEOUT: ec.clear(); return std::nullopt;
            default: ec = result_code(rc, word); return std::nullopt;
        }
    }
    std::optional<reply> take_reply(std::chrono::milliseconds wait, std::error_code& ec, std::int32_t& word) noexcept {
        if (!held_.empty()) {
            ec.clear();
            reply r = held_.front();
            held_.erase(held_.begin());
            return r;
        }
        return receive(wait, ec, word);
    }
    reply await_reply(std::uint32_t sequence, std::chrono::milliseconds timeout, std::error_code& ec,
                      std::int32_t& word) noexcept {
        auto held = std::find_if(held_.begin(), held_.end(),
                                 [sequence](const reply& r) { return r.sequence_ == sequence; });
        if (held != held_.end()) {
            ec.clear();
            reply r = *held;
            held_.erase(held);
            return r;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::optional<reply> r = receive(std::max(left, std::chrono::milliseconds(0)), ec, word);
            if (ec) return {};
            if (!r) {
                ec = make_error_code(errc::timeout);
                return {};
            }
            if (r->sequence_ == sequence) return *r;
            if (held_.size() >= kMaxHeld) {
                ec = make_error_code(errc::bad_reply);
                return {};
            }
            // Holding may fail to allocate: the reply is lost then, as the
            // code says.
#if defined(__cpp_exceptions) || defined(_CPPUNWIND)
            try {
                held_.push_back(*r);
            } catch (...) {
                ec = make_error_code(errc::no_memory);
                return {};
            }
#else
            held_.push_back(*r);
#endif
            if (left.count() <= 0) {
                ec = make_error_code(errc::timeout);
                return {};
            }
        }
    }
    go_ahead look_for_go_ahead(std::error_code& ec, std::int32_t& word) noexcept {
        std::int32_t reserved = 0;
        const std::int32_t rc = P_CheckGoAhead(native_, &word, &reserved);
        ec = rc >= 0 ? std::error_code() : result_code(rc, word);
        return rc > 0 ? static_cast<go_ahead>(rc) : go_ahead::none;
    }

    PrinterSession* native_ = nullptr;
    channel kind_ = channel::main;
    printer_info info_;
    std::uint32_t next_ = 1;
    std::vector<reply> held_;
};

// ---- Discovery ------------------------------------------------------------------

// Where a printer answered a search from (PD_ calls): the sender's address
// (a link-local one with the interface it arrived on, so that
// session::connect reaches it on its link), that interface's index and
// name, and the arrival in milliseconds of the library's monotonic clock.
struct printer_place {
    address where;
    std::uint32_t interface_index = 0;
    std::string interface_name;
    std::uint32_t arrival_ms = 0;
};

// A printer that answered a discovery, and where from when the search kept
// places (find_printers; discover keeps none).
struct discovered_printer {
    printer_info info;
    std::optional<printer_place> place;
};

// The owner of a PrinterList: the printers found so far, released when it
// is destroyed.
class printer_list {
public:
    printer_list() {
        detail::or_throw("U_OpenPrinterList", [&](std::error_code& ec, std::int32_t&) { open(ec); });
    }
    explicit printer_list(std::error_code& ec) noexcept { open(ec); }
    printer_list(printer_list&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    printer_list& operator=(printer_list&& other) noexcept {
        if (this != &other) {
            release();
            list_ = std::exchange(other.list_, nullptr);
        }
        return *this;
    }
    printer_list(const printer_list&) = delete;
    printer_list& operator=(const printer_list&) = delete;
    ~printer_list() { release(); }

    // Searches for at least max(search, DISCOVERY_MIN_SEARCH_MS) and adds
    // the printers not yet listed; returns how many it added. The list is
    // released (and empty) when it could not grow: errc::no_memory.
    std::size_t refresh(ip_version version, std::chrono::milliseconds search) {
        return detail::or_throw("P_RefreshPrinterList", [&](std::error_code& ec, std::int32_t& word) {
            return search_for(version, search, ec, word);
        });
    }
    std::size_t refresh(ip_version version, std::chrono::milliseconds search, std::error_code& ec) noexcept {
        std::int32_t word = 0;
        return search_for(version, search, ec, word);
    }

    std::size_t size() const noexcept { return list_ != nullptr ? static_cast<std::size_t>(list_->count) : 0; }
    printer_info operator[](std::size_t i) const noexcept { return printer_info(list_->entries[i]); }
    PrinterList* native() const noexcept { return list_; }

private:
    void open(std::error_code& ec) noexcept { ec = result_code(U_OpenPrinterList(&list_), 0); }
    void release() noexcept {
        if (list_ != nullptr) U_FreePrinterList(&list_);
    }
    std::size_t search_for(ip_version version, std::chrono::milliseconds search, std::error_code& ec,
                           std::int32_t& word) noexcept {
        if (list_ == nullptr) {
            ec = make_error_code(errc::bad_parameter);
            return 0;
        }
        const std::int32_t rc = P_RefreshPrinterList(version == ip_version::v6 ? 1 : 0, &list_, &word,
                                                     detail::c_milliseconds(search));
        ec = rc >= 0 ? std::error_code() : result_code(rc, word);
        return rc > 0 ? static_cast<std::size_t>(rc) : 0;
    }

    PrinterList* list_ = nullptr;
};

// The printers that answer one search.
inline std::vector<discovered_printer> discover(ip_version version, std::chrono::milliseconds search,
                                                std::error_code& ec) {
    printer_list list(ec);
    if (ec) return {};
    list.refresh(version, search, ec);
    if (ec) return {};
    std::vector<discovered_printer> found;
    found.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) found.push_back({list[i], std::nullopt});
    return found;
}
inline std::vector<discovered_printer> discover(
    ip_version version = ip_version::v4,
    std::chrono::milliseconds search = std::chrono::milliseconds(DISCOVERY_MIN_SEARCH_MS)) {
    return detail::or_throw("P_RefreshPrinterList",
                            [&](std::error_code& ec, std::int32_t&) { return discover(version, search, ec); });
}

namespace detail {

inline printer_place place_of(const PrinterPlace& raw) {
    printer_place p;
    if (raw.family == FAMILY_IPV4) {
        p.where = address::v4({raw.address[0], raw.address[1], raw.address[2], raw.address[3]});
    } else {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(raw.address, raw.address + 16, bytes.begin());
        const bool link_local = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
        p.where = address::v6(bytes, link_local ? raw.interfaceIndex : 0);
    }
    p.interface_index = raw.interfaceIndex;
    const char* name_end = std::find(raw.interfaceName, raw.interfaceName + sizeof raw.interfaceName, '\0');
    p.interface_name.assign(raw.interfaceName, name_end);
    p.arrival_ms = raw.arrivalTick;
    return p;
}

}  // namespace detail

// The printers that answer one search on every link of the host
// (PD_RefreshPrinterList): over IPv6 the group on each interface that is
// up, over IPv4 the broadcast and, with `directed_broadcast`, each
// interface's subnet broadcast; each printer once, with its place.
inline std::vector<discovered_printer> find_printers(ip_version version, std::chrono::milliseconds search,
                                                     bool directed_broadcast, std::error_code& ec) {
    PrinterList* list = nullptr;
    PrinterPlaces* places = nullptr;
    ec = result_code(PD_OpenPrinterList(&list, &places), 0);
    if (ec) return {};
    std::int32_t word = 0;
    const std::int32_t flags =
        (version == ip_version::v6 ? PD_SEARCH_IPV6 : 0) | (directed_broadcast ? PD_SEARCH_DIRECTED_BROADCAST : 0);
    const std::int32_t rc =
        PD_RefreshPrinterList(&list, &places, &word, flags, nullptr, 0, detail::c_milliseconds(search));
    std::vector<discovered_printer> found;
    if (rc < 0) {
        ec = result_code(rc, word);
    } else {
        found.reserve(static_cast<std::size_t>(list->count));
        for (std::int32_t i = 0; i < list->count; ++i) {
            found.push_back({printer_info(list->entries[i]), detail::place_of(places->entries[i])});
        }
    }
    // A list that could not grow is released already, and both pointers null.
    if (list != nullptr || places != nullptr) PD_FreePrinterList(&list, &places);
    return found;
}
inline std::vector<discovered_printer> find_printers(
    ip_version version = ip_version::v4,
    std::chrono::milliseconds search = std::chrono::milliseconds(DISCOVERY_MIN_SEARCH_MS),
    bool directed_broadcast = false) {
    return detail::or_throw("PD_RefreshPrinterList", [&](std::error_code& ec, std::int32_t&) {
        return find_printers(version, search, directed_broadcast, ec);
    });
}

// ---- Secured exchanges ------------------------------------------------------------
//
// Each opens a session of its own (a link-local address's interface is
// the library's choice here), runs one confirmed exchange and closes it.

// Runs lock function 0x20 to 0x23 with up to SECURITY_LOCK_DATA_MAX bytes;
// returns what Px_SecurityLock returns on success (the answer's body
// length, or 1 for an answer with a non-zero status word).
inline std::int32_t security_lock(const address& printer, std::uint8_t function, byte_view data,
                                  std::error_code& ec) noexcept {
    std::int32_t length = 0;
    const std::int32_t rc = detail::c_length(data.size(), &length)
                                ? Px_SecurityLock(printer.c_family(), printer.data(), function, data.data(), length)
                                : XRC_BAD_PARAMETER;
    ec = rc >= 0 ? std::error_code() : result_code(rc, 0);
    return rc >= 0 ? rc : 0;
}
inline std::int32_t security_lock(const address& printer, std::uint8_t function, byte_view data = {}) {
    return detail::or_throw("Px_SecurityLock", [&](std::error_code& ec, std::int32_t&) {
        return security_lock(printer, function, data, ec);
    });
}

struct vendor_identification {
    std::array<std::uint8_t, VENDOR_ID_SIZE> bytes{};
    std::size_t length = 0;
    span<const std::uint8_t> view() const& noexcept { return {bytes.data(), length}; }
    span<const std::uint8_t> view() const&& = delete;
};
// The vendor identification, enciphered under a key from the low 16 bits
// of `code`; xerrc::bad_reply for a wrong code.
inline vendor_identification get_vendor_id(const address& printer, std::uint16_t code, std::error_code& ec) noexcept {
    vendor_identification id;
    std::int32_t length = 0;
    const std::int32_t rc = Px_GetVID(printer.c_family(), printer.data(), code, id.bytes.data(), &length);
    ec = rc == RC_OK ? std::error_code() : result_code(rc, 0);
    if (ec) return {};
    id.length = static_cast<std::size_t>(std::clamp<std::int32_t>(length, 0, VENDOR_ID_SIZE));
    return id;
}
inline vendor_identification get_vendor_id(const address& printer, std::uint16_t code) {
    return detail::or_throw("Px_GetVID",
                            [&](std::error_code& ec, std::int32_t&) { return get_vendor_id(printer, code, ec); });
}

// Up to LOG_DATA_MAX bytes of the printer's log; result 1 when the printer
// answered with a non-zero status word.
inline std::vector<std::uint8_t> get_log_data(const address& printer, std::error_code& ec) {
    std::array<std::uint8_t, LOG_DATA_MAX> log{};
    std::int32_t length = 0;
    const std::int32_t rc = Px_GetLogData(printer.c_family(), printer.data(), log.data(), &length);
    ec = rc == RC_OK ? std::error_code() : result_code(rc, 0);
    if (ec) return {};
    return std::vector<std::uint8_t>(log.begin(), log.begin() + std::clamp<std::int32_t>(length, 0, LOG_DATA_MAX));
}
inline std::vector<std::uint8_t> get_log_data(const address& printer) {
    return detail::or_throw("Px_GetLogData",
                            [&](std::error_code& ec, std::int32_t&) { return get_log_data(printer, ec); });
}

}  // namespace korvane

#endif  // KORVANE_HPP
