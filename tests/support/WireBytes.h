/*
 * Each append method pushes bytes onto one public vector and returns the object, so a message is
 * written as a chain of calls in wire order, then compared through bytes or copied out by block()
 * to feed a reader. No type or length is stored: the order and width of the calls are the whole
 * format. toVector brings a block into the same vector type for comparison.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

/** Builds expected wire bytes by hand, little-endian, so that a test checks the link's
    writers and feeds its readers without going through the streams they use. */
class WireBytes
{
public:
    WireBytes& int32 (std::int64_t value)
    {
        /* The cast wraps modulo 2^32, so negative values come out in two's complement: -2 gives fe
           ff ff ff. */
        const auto bits = (std::uint32_t) value;
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back ((std::uint8_t) (bits >> shift));
        return *this;
    }

    WireBytes& uint16 (unsigned value)
    {
        bytes.push_back ((std::uint8_t) value);
        bytes.push_back ((std::uint8_t) (value >> 8));
        return *this;
    }

    WireBytes& boolean (bool value) { return byte (value ? 1 : 0); }

    WireBytes& byte (unsigned value)
    {
        bytes.push_back ((std::uint8_t) value);
        return *this;
    }

    WireBytes& float64 (double value)
    {
        std::uint64_t bits;
        /* Copies the bit pattern, not the number: 1.0 gives six zero bytes, then f0 3f. */
        std::memcpy (&bits, &value, sizeof (bits));
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back ((std::uint8_t) (bits >> shift));
        return *this;
    }

    WireBytes& raw (std::initializer_list<unsigned> values)
    {
        for (auto value : values)
            byte (value);
        return *this;
    }

    WireBytes& raw (const WireBytes& other)
    {
        bytes.insert (bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }

    /** A zero-terminated UTF-8 string. */
    WireBytes& text (const char* utf8)
    {
        for (auto* c = utf8; *c != 0; ++c)
            byte ((std::uint8_t) *c);
        return byte (0);
    }

    WireBytes& truncate (size_t size)
    {
        /* A size beyond the current one would append zeros instead of cutting. */
        bytes.resize (size);
        return *this;
    }

    size_t size() const { return bytes.size(); }

    juce::MemoryBlock block() const { return {bytes.data(), bytes.size()}; }

    std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> toVector (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return {data, data + block.getSize()};
}
