#include "sequencer/VantorManager.h"
#include "sequencer/VantorCommon.h"

namespace
{
/** After a MIDI_TRIGGERED progression a relative gate lasts until the note-off; after a REGULAR
    one a gate that waits for MIDI becomes relative again. */
void applyGateRule (MidiModule& module)
{
    if (module.progression.style == MIDI_TRIGGERED && module.gateLengthType == MidiModule::RELATIVE_LENGTH)
        module.gateLengthType = MidiModule::UNTIL_NOTE_OFF;
    else if (module.progression.style == REGULAR && (module.gateLengthType == MidiModule::UNTIL_NOTE_OFF || module.gateLengthType == MidiModule::UNTIL_NEXT_TRIGGER))
        module.gateLengthType = MidiModule::RELATIVE_LENGTH;
}

const std::vector<int> noStepOffsets;
} // namespace

VantorManager::VantorManager() = default;
VantorManager::~VantorManager() = default;

//==============================================================================
bool VantorManager::increment (int numSamples)
{
    const juce::ScopedLock link (linkLock);
    auto* first = pitchSequencerManager.getFirstModule();

    if (first == nullptr)
        return false;

    if (first->progression.style == REGULAR)
        return first->increment (numSamples, false);

    if (first->progression.style != MIDI_TRIGGERED)
        return false;

    auto anyLaneStepped = false;

    pitchSequencerManager.incomingMidi.takeDue (numSamples, [&] (const juce::MidiMessage& message)
                                                {
        if (! message.isNoteOn())
            return;

        for (auto stepped : first->applyMidiMessage (message))
            anyLaneStepped = anyLaneStepped || stepped; });

    return anyLaneStepped;
}

const std::vector<int>& VantorManager::getUpcomingStepOffsets (int numSamples)
{
    const juce::ScopedLock link (linkLock);
    auto* first = pitchSequencerManager.getFirstModule();
    return first != nullptr ? first->getUpcomingRegularProgressionEvents (numSamples) : noStepOffsets;
}

void VantorManager::stopSequence()
{
    const juce::ScopedLock link (linkLock);
    auto& sequencer = pitchSequencerManager;

    {
        const juce::ScopedLock state (sequencer.stateLock);
        sequencer.sequencePositionSamples = 0;
        sequencer.sequenceRunning = false;

        for (auto* entry : sequencer.modules)
            entry->module->stop();
    }

    sequencer.incomingMidi.clear();

    for (auto* entry : sequencer.modules)
        entry->module->restartClock();
}

//==============================================================================
void VantorManager::applyModulatorUpdate (int address, int linkedModuleType, int stateType,
                                          const ModulatorProgression& progression, const juce::MemoryBlock& stateData)
{
    const juce::ScopedLock link (linkLock);

    if (address == 0)
    {
        updateModuleChain (stateType, progression, stateData);
        return;
    }

    if (address < 1 || address > numModulators)
        return;

    if (linkedModuleType < 0 || linkedModuleType > PitchSequencerManager::TIMING || ModulatorManager::getBlockSize (stateType) == 0)
        return;

    const auto slot = (size_t) address - 1;
    modulators[slot].loadModulatorState (stateType, stateData);
    modulatorLinkedModuleTypes[slot] = linkedModuleType;
}

void VantorManager::updateModuleChain (int stateType, const ModulatorProgression& progression, const juce::MemoryBlock& stateData)
{
    auto& sequencer = pitchSequencerManager;

    if (stateType < PitchSequencerManager::PITCH_SHIFTER || stateType > PitchSequencerManager::TIMING)
        return;

    if (sequencer.modules.isEmpty())
    {
        if (!installFirstModule (stateType))
            return;
    }
    else if (sequencer.modules.getFirst()->type != stateType)
    {
        if (!replaceFirstModule (stateType))
            return;
    }

    auto* entry = sequencer.modules.getFirst();
    auto& module = *entry->module;
    module.deserializeAndUpdateSettings (stateData);

    {
        const juce::ScopedLock state (sequencer.stateLock);
        const juce::ScopedLock moduleLock (module.lock);

        if (module.isProgressionStylePermitted ((ModulatorProgressionStyle) progression.style))
        {
            module.progression = progression;
            applyGateRule (module);
        }
    }

    sequencer.deferStateNotice (entry->moduleId, "sequencer progression");
    sequencerChanged = true;
}

bool VantorManager::installFirstModule (int stateType)
{
    auto& sequencer = pitchSequencerManager;
    const juce::ScopedLock state (sequencer.stateLock);
    const juce::ScopedLock chain (sequencer.chainLock);

    const auto moduleId = VantorCommon::getThreadRandom().nextInt (10000000);
    auto module = sequencer.createModuleForType (stateType, moduleId);

    if (module == nullptr)
        return false;

    {
        const juce::ScopedLock moduleLock (module->lock);

        if (sequencer.sequenceRunning)
            module->playState = MidiModule::PLAYING;

        const auto style = module->progression.style;

        if (style == MIDI_TRIGGERED || style == REGULAR)
        {
            if (style == MIDI_TRIGGERED)
            {
                if (module->keepOriginalNotes)
                    module->killAllowedNotes();

                module->keepOriginalNotes = false;
            }
            else
            {
                module->keepOriginalNotes = true;
            }

            module->resetOnMidi = false;
            module->gateLengthType = style == MIDI_TRIGGERED ? MidiModule::UNTIL_NOTE_OFF : MidiModule::RELATIVE_LENGTH;
            module->gateRelativeLength = 1.0;
            module->gateSecondsLength = 1.0;
            module->gateSyncedLength = 9;
            module->velocity = 0.8;

            if (style == REGULAR)
                module->increment (sequencer.sequencePositionSamples, true);
        }
    }

    module->setModuleType (MidiModule::GENERATE, true, true);
    const auto stateText = module->getState();

    auto* entry = sequencer.modules.add (new PitchSequencerManager::ModuleEntry());
    entry->type = stateType;
    entry->module = std::move (module);
    entry->moduleId = moduleId;

    // The manager's listener recognises the entry by its id and creates nothing more.
    juce::ValueTree child (PitchSequencerManager::moduleChildType);
    child.setProperty (PitchSequencerManager::moduleIdProperty, moduleId, nullptr);
    child.setProperty (PitchSequencerManager::moduleDataProperty, juce::Array<juce::var>{stateType, stateText}, nullptr);
    sequencer.modulesTree.appendChild (child, sequencer.undoManager);
    return true;
}

bool VantorManager::replaceFirstModule (int stateType)
{
    auto& sequencer = pitchSequencerManager;

    // A fixed-offset source only ever stands alone.
    if ((stateType == PitchSequencerManager::PITCH_SHIFTER || stateType == PitchSequencerManager::MIDI_CONTROLLER) && sequencer.modules.size() != 1)
        return true;

    const juce::ScopedLock chain (sequencer.chainLock);
    auto* entry = sequencer.modules.getFirst();
    auto replacement = sequencer.createModuleForType (stateType, entry->moduleId);

    if (replacement == nullptr)
        return false;

    const std::unique_ptr<MidiModule> old = std::move (entry->module);
    entry->type = stateType;
    entry->module = std::move (replacement);
    auto& module = *entry->module;

    if (sequencer.sequenceRunning)
    {
        const juce::ScopedLock moduleLock (module.lock);
        module.playState = MidiModule::PLAYING;
    }

    {
        const juce::ScopedLock moduleLock (module.lock);

        if (module.isProgressionStylePermitted ((ModulatorProgressionStyle) old->progression.style))
            module.progression = old->progression;

        if (module.keepOriginalNotes && !old->keepOriginalNotes)
            module.killAllowedNotes();

        module.keepOriginalNotes = old->keepOriginalNotes;
        module.resetOnMidi = old->resetOnMidi;
        module.gateLengthType = old->gateLengthType;
        module.gateRelativeLength = old->gateRelativeLength;
        module.gateSecondsLength = old->gateSecondsLength;
        module.gateSyncedLength = old->gateSyncedLength;
        module.velocity = old->velocity;
        applyGateRule (module);
    }

    module.setModifyMode (old->modifyMode, true, true);

    {
        const juce::ScopedLock moduleLock (module.lock);

        if (module.addingKeepOriginalNote && !old->addingKeepOriginalNote)
            module.killAllowedNotes();

        module.addingKeepOriginalNote = old->addingKeepOriginalNote;
        module.addingTransposed = old->addingTransposed;
        module.addingPolyphonic = true;
        module.addingGated = old->addingGated;
        module.addingProbability = old->addingProbability;
    }

    if (module.progression.style == REGULAR)
        module.increment (sequencer.sequencePositionSamples, false);

    const auto accepted = module.getAcceptedModuleTypes().contains ((int) old->moduleType);
    module.setModuleType (accepted ? old->moduleType : MidiModule::GENERATE, true, true);

    auto firstChild = sequencer.modulesTree.getChild (0);

    if (firstChild.isValid())
        firstChild.setProperty (PitchSequencerManager::moduleDataProperty,
                                juce::Array<juce::var>{stateType, module.getState()}, sequencer.undoManager);

    return true;
}

//==============================================================================
void VantorManager::queueIncomingMidi (const juce::MidiBuffer& events)
{
    const juce::ScopedLock link (linkLock);

    for (const auto metadata : events)
        pitchSequencerManager.incomingMidi.add (metadata.getMessage(), metadata.samplePosition);
}

void VantorManager::queueIncomingMidi (const juce::MidiMessage& message, double timeStamp)
{
    const juce::ScopedLock link (linkLock);
    pitchSequencerManager.incomingMidi.add (message, timeStamp);
}

void VantorManager::setLooperReverseModes (const std::array<int, numLoopers>& modes)
{
    for (size_t looper = 0; looper < modes.size(); ++looper)
        if (modes[looper] >= 0 && modes[looper] <= 2)
            looperReverseModes[looper] = modes[looper];
}

void VantorManager::setSlideTime (double seconds)
{
    if (!std::isfinite (seconds))
        return;

    slideTime = juce::jmax (0.0, seconds);
    slideTimeChanged = true;
}

void VantorManager::setPlaybackStatus (int status)
{
    switch (status)
    {
        case 0:
            pitchSequencerManager.playSequence();
            break;
        case 1:
            pitchSequencerManager.pauseSequence();
            break;
        case 2:
            stopSequence();
            break;
        default:
            break;
    }
}

VantorManager::StateReport VantorManager::getStateReport()
{
    const juce::ScopedLock link (linkLock);
    StateReport report;

    if (auto* entry = pitchSequencerManager.modules.getFirst())
    {
        report.moduleType = entry->type;
        report.moduleState = entry->module->serializeData();
    }

    for (size_t slot = 0; slot < modulators.size(); ++slot)
    {
        report.modulatorKinds[slot] = modulators[slot].modulatorKind;
        report.modulatorStates[slot] = modulators[slot].serializeModulator();
    }

    return report;
}
