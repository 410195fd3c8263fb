#pragma once

#include "sequencer/MidiModule.h"

namespace ModuleData
{
/** A random walk per lane over scale degrees, inside a range, with an edge mode. */
struct Brownian
{
    static constexpr size_t blockBytes = 168;
    static constexpr int historyLength = 10;

    double upThreshold = 0.65; // a draw above it moves a lane up
    int stepUp = 4;
    int stepDown = 1;
    std::array<int, MidiModule::numLanes> values{};
    int rangeTop = 7;
    int rangeBottom = -7;
    std::array<int, historyLength> history{}; // lane 0's recent degrees, oldest first
    int historyCount = 0;
    int edgeMode = 0; // 0: a lane leaving the range returns to 0; 1: it bounces
    std::array<bool, MidiModule::numLanes> bouncing{};
    static constexpr std::array<double, 7> degreeToSemitone{0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5};

    /** One step of a lane; a lane that is not bouncing draws its direction from random. */
    void step (int lane, juce::Random& random);

    void pushHistory (int degree);

    /** Semitones of a degree, with half-tone steps left for the quantiser to resolve. */
    static double semitonesOfDegree (int degree);
};
} // namespace ModuleData

/** Lets each lane wander over scale degrees as a random walk. */
class BrownianMidiModule : public MidiModule
{
public:
    BrownianMidiModule (PlaybackInfo& playbackInfo, StateCallback onStateChanged);
    ~BrownianMidiModule() override = default;

    bool isProgressionStylePermitted (ModulatorProgressionStyle style) override { return isSteppingStylePermitted (style); }
    juce::MemoryBlock serializeData() override;
    void deserializeAndUpdateSettings (const juce::MemoryBlock& block) override;
    void deserializeAndUpdateState (const juce::MemoryBlock& block) override;
    juce::Array<int> getAcceptedModuleTypes() override { return {GENERATE, MODIFY}; }
    juce::Array<Destination> getParameterDestinations (bool full) override;
    void applyParameterChange (int destination, float value, DestinationProduct product) override;
    bool hasFixedModifyMode() override { return true; }
    double getPitchInternal (int lane) override;
    void advance (int lane) override;
    void resetSequence() override;
    std::unique_ptr<MidiModule> getInstance() override;

    ModuleData::Brownian data;
};
