/*
 * Plays a pattern of sixteen pitches shared by all lanes, each of which has its own place in it.
 * advance moves one lane, and getPitchInternal then reads the stage that lane stands on. Blocks
 * are taken only at their exact size and otherwise change nothing; settings belong before state,
 * because restored positions are checked against the length in use.
 */
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/VantorCommon.h"

StepSequencerMidiModule::StepSequencerMidiModule (PlaybackInfo& info, StateCallback callback)
    : MidiModule (info, std::move (callback), REGULAR)
{
    updateXmlState();
}

void StepSequencerMidiModule::setStageEnabled (int stage, bool enabled)
{
    if (juce::isPositiveAndBelow (stage, Sequence::numStages))
        data.stages[(size_t) stage].enabled = enabled;

    declareStateChanged ("Step stage #" + juce::String (stage + 1) + (enabled ? " on" : " off"));
}

juce::MemoryBlock StepSequencerMidiModule::serializeData()
{
    ModuleData::BlockWriter writer (Sequence::blockBytes);
    data.write (writer, 0);
    return writer.getBlock();
}

void StepSequencerMidiModule::deserializeAndUpdateSettings (const juce::MemoryBlock& block)
{
    if (block.getSize() == Sequence::blockBytes)
        data.readSettings (ModuleData::BlockReader (block), 0);
}

void StepSequencerMidiModule::deserializeAndUpdateState (const juce::MemoryBlock& block)
{
    if (block.getSize() == Sequence::blockBytes)
        data.readState (ModuleData::BlockReader (block), 0);
}

juce::Array<MidiModule::Destination> StepSequencerMidiModule::getParameterDestinations (bool full)
{
    juce::Array<Destination> destinations;
    addSharedDestinations (destinations, full, true);
    destinations.add ({20, "Sequence length"});

    for (int stage = 0; stage < Sequence::numStages; ++stage)
        destinations.add ({4 + stage, "Step " + juce::String (stage + 1) + " pitch"});

    return destinations;
}

void StepSequencerMidiModule::applyParameterChange (int destination, float value, DestinationProduct product)
{
    if (destination == 20)
    {
        // Values 0 to 1 span lengths 1 to 16; 0.5 gives 8.5, which rounds to the even 8.
        // Not-a-number has to be dropped before the conversion to int, where it has no defined
        // result.
        const auto length = VantorCommon::roundHalfToEven (15.0 * value + 1.0);

        if (std::isfinite (length))
            data.setLength ((int) juce::jlimit (1.0, 16.0, length));
    }
    else if (destination >= 4 && destination < 4 + Sequence::numStages)
    {
        data.stages[(size_t) (destination - 4)].value = pitchFromParameter (value, product);
    }
    else
    {
        applySharedParameterChange (destination, value, true);
        return;
    }

    settingsChanged = true;
}

double StepSequencerMidiModule::getPitchInternal (int lane)
{
    if (!juce::isPositiveAndBelow (lane, numLanes))
        return 0.0;

    // A stage that is off still gives its pitch; the enabled flag is reported separately.
    const auto* stage = data.getStage (data.positions[(size_t) lane]);
    return stage != nullptr ? stage->value : 0.0;
}

void StepSequencerMidiModule::advance (int lane)
{
    if (juce::isPositiveAndBelow (lane, numLanes))
        data.advance (lane);
}

std::unique_ptr<MidiModule> StepSequencerMidiModule::getInstance()
{
    auto copy = std::make_unique<StepSequencerMidiModule> (playbackInfo, StateCallback{});
    // Just the settings travel. A fresh module has positions and start offsets at 0, so reading a
    // start offset of 3 moves that lane to position 3, and the copy stands at its starts wherever
    // this module has got to.
    copy->deserializeAndUpdateSettings (serializeData());
    return copy;
}

void StepSequencerMidiModule::copySettingsTo (MidiModule& voice)
{
    // The voice restarts its clock next, which puts every lane at its start offset.
    if (auto* copy = dynamic_cast<StepSequencerMidiModule*> (&voice))
        copy->data = data;
    else
        MidiModule::copySettingsTo (voice);
}
