#pragma once

#include <juce_core/juce_core.h>

/** What a juce::Array sets aside when it is asked to make room for n elements. */
constexpr int arrayStorageFor (int n)
{
    return (n + n / 2 + 8) & ~7;
}

/** A juce::Array that makes room for 'reserve' elements when it is built and never gives that
    room back: adding and removing within it never allocates or frees, so the audio thread can
    change it. */
template<typename ElementType, int reserve>
class ReservedArray : public juce::Array<ElementType, juce::DummyCriticalSection, arrayStorageFor (reserve)>
{
public:
    ReservedArray() { this->ensureStorageAllocated (reserve); }
};
