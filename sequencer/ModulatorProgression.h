#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** When a module's lanes step. */
enum ModulatorProgressionStyle
{
    STATIC = 0,           // never
    OUTPUT_TRIGGERED = 1, // a lane steps when its looper spawns
    REGULAR = 2,          // all lanes step together on the module's clock
    MIDI_TRIGGERED = 3    // lanes step on incoming note-ons that pass their channel filter
};

/** How a module advances: its style, its step length and its per-lane MIDI channel filters.
    The same 47-byte stream carries it in module state and in link messages. */
struct ModulatorProgression
{
    static constexpr int numLanes = 7;
    static constexpr size_t streamBytes = 47;

    int style = REGULAR;
    double seconds = 0.5;
    int divisionIndex = 9;
    bool synced = true;
    std::array<int, numLanes> channelFilters{}; // 0 accepts every channel, else 1..16
    bool auxFlag1 = true;
    bool auxFlag2 = true;

    /** The record every reader falls back to. */
    static ModulatorProgression defaults() { return {}; }

    /** Reads the stream form. Never fails: out-of-range fields give the defaults or are clamped,
        and missing bytes read as zeros. */
    static ModulatorProgression fromStream (juce::MemoryInputStream& stream);

    /** Writes exactly the 47 bytes of the stream form. */
    void writeToStream (juce::OutputStream& stream) const;
    juce::MemoryBlock toMemoryBlock() const;

    bool operator== (const ModulatorProgression& other) const;
    bool operator!= (const ModulatorProgression& other) const { return !operator== (other); }
};
