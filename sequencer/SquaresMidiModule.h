#pragma once

#include "sequencer/MidiModule.h"

namespace ModuleData
{
/** Up to eight square waves; the pitch is the sum of the pitches of the squares that are high. */
struct Squares
{
    static constexpr size_t blockBytes = 264;
    static constexpr int numSquares = 8;

    struct Square
    {
        bool high = false;
        int pitch = 0;
        int period = 1; // steps between two toggles, at least 1
        int counter = 0;
        double gate = 1.0;
        double velocity = 1.0;
    };

    int count = 4;
    std::array<Square, numSquares> squares{};

    /** One step of square k: it toggles every period steps. */
    void step (int k);

    /** A new period; a square already past it toggles at once and counts again. */
    void setPeriod (int k, int period);
};
} // namespace ModuleData

/** Builds one pitch, shared by all lanes, from square waves; the lane given to advance picks the
    square that steps. */
class SquaresMidiModule : public MidiModule
{
public:
    SquaresMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~SquaresMidiModule() override = default;

    double getRelativeGateLength() override;
    double getRelativeVelocity() override;
    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return style != STATIC; }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    double getPitchInternal (int lane) override;
    void advance (int index) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Squares data;

private:
    /** Mean of a field over the active squares that are high; 1.0 when none is. */
    double meanOfHighSquares (double ModuleData::Squares::Square::*field) const;
};
