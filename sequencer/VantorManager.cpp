/*
 * Changes the first module of a sequencer chain on request while an audio thread keeps stepping
 * that same module. Both sides meet at linkLock, so a locked change falls between two engine steps
 * and never inside one. A module update reads the chain into a snapshot, builds a new module from
 * it without the lock, then locks again to swap it in, load its state and set its progression. The
 * chain generation decides whether the build still fits. Inner locks are taken after linkLock,
 * with stateLock ahead of the chain and module locks. Glide time and reverse modes bypass the
 * locks as atomics.
 */
#include "sequencer/VantorManager.h"
#include "sequencer/VantorCommon.h"

namespace
{
/** After a MIDI_TRIGGERED progression a relative gate lasts until the note-off; after a REGULAR
    one a gate that waits for MIDI becomes relative again. */
void applyGateRule (MidiModule& module)
{
    // Gates of other length types pass through unchanged, and a second call after the first
    // changes nothing more.
    if (module.progression.style == MIDI_TRIGGERED && module.gateLengthType == MidiModule::RELATIVE_LENGTH)
        module.gateLengthType = MidiModule::UNTIL_NOTE_OFF;
    else if (module.progression.style == REGULAR && (module.gateLengthType == MidiModule::UNTIL_NOTE_OFF || module.gateLengthType == MidiModule::UNTIL_NEXT_TRIGGER))
        module.gateLengthType = MidiModule::RELATIVE_LENGTH;
}

// Handed out by reference for an empty chain, so it has to outlive the call.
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
        // JUCE's isNoteOn is false for a note-on with velocity 0, so that form of note-off steps
        // nothing either.
        if (! message.isNoteOn())
            return;

        // Every lane's result from every note-on due in the stretch is folded into one flag; a
        // later message that steps nothing cannot clear it.
        for (auto stepped : first->applyMidiMessage (message))
            anyLaneStepped = anyLaneStepped || stepped; });

    return anyLaneStepped;
}

const std::vector<int>& VantorManager::getUpcomingStepOffsets (int numSamples)
{
    // This lock ends with the return, while the returned list belongs to the module. A caller
    // therefore needs its own hold on linkLock for as long as it reads the list.
    const juce::ScopedLock link (linkLock);
    auto* first = pitchSequencerManager.getFirstModule();
    return first != nullptr ? first->getUpcomingRegularProgressionEvents (numSamples) : noStepOffsets;
}

void VantorManager::stopSequence()
{
    const juce::ScopedLock link (linkLock);
    auto& sequencer = pitchSequencerManager;

    {
        // Position, running flag and module stops change under one hold of the state lock, so no
        // other holder of it sees a rewound sequence that still counts as running.
        const juce::ScopedLock state (sequencer.stateLock);
        sequencer.sequencePositionSamples = 0;
        sequencer.sequenceRunning = false;

        for (auto* entry : sequencer.modules)
            entry->module->stop();
    }

    // Link MIDI queued before the stop would otherwise come due in a later increment and step the
    // lanes then.
    sequencer.incomingMidi.clear();

    for (auto* entry : sequencer.modules)
        entry->module->restartClock();
}

//==============================================================================
void VantorManager::applyModulatorUpdate (int address, int linkedModuleType, int stateType,
                                          const ModulatorProgression& progression, const juce::MemoryBlock& stateData)
{
    // Address 0 branches off before linkLock is taken. The lock is recursive, so holding it here
    // would keep it held through the whole module build and make the audio thread wait.
    if (address == 0)
    {
        updateModuleChain (stateType, progression, stateData);
        return;
    }

    const juce::ScopedLock link (linkLock);

    if (address < 1 || address > numModulators)
        return;

    // All checks come before the slot is touched, so a refused request leaves both the modulator
    // and its linked type as they were.
    if (linkedModuleType < 0 || linkedModuleType > PitchSequencerManager::TIMING || ModulatorManager::getBlockSize (stateType) == 0)
        return;

    // Addresses 1 to 4 map to slots 0 to 3.
    const auto slot = (size_t) address - 1;
    modulators[slot].loadModulatorState (stateType, stateData);
    modulatorLinkedModuleTypes[slot] = linkedModuleType;
}

VantorManager::ChainSnapshot VantorManager::takeChainSnapshot()
{
    // The settings are copied so that the build can read them after the lock is gone. The module
    // pointer is kept only to tell an empty chain from a filled one; following it later could
    // reach a deleted module.
    const juce::ScopedLock link (linkLock);
    auto& sequencer = pitchSequencerManager;
    ChainSnapshot snapshot;
    snapshot.generation = sequencer.chainGeneration;
    snapshot.chainSize = sequencer.modules.size();
    snapshot.running = sequencer.sequenceRunning;
    snapshot.positionSamples = sequencer.sequencePositionSamples;

    // With an empty chain the snapshot keeps its declared defaults and a null module.
    if (auto* entry = sequencer.modules.getFirst())
    {
        const juce::ScopedLock moduleLock (entry->module->lock);
        auto& old = *entry->module;
        snapshot.module = &old;
        snapshot.type = entry->type;
        snapshot.moduleId = entry->moduleId;
        snapshot.progression = old.progression;
        snapshot.moduleType = old.moduleType;
        snapshot.modifyMode = old.modifyMode;
        snapshot.keepOriginalNotes = old.keepOriginalNotes;
        snapshot.resetOnMidi = old.resetOnMidi;
        snapshot.gateLengthType = old.gateLengthType;
        snapshot.gateRelativeLength = old.gateRelativeLength;
        snapshot.gateSecondsLength = old.gateSecondsLength;
        snapshot.gateSyncedLength = old.gateSyncedLength;
        snapshot.velocity = old.velocity;
        snapshot.addingKeepOriginalNote = old.addingKeepOriginalNote;
        snapshot.addingTransposed = old.addingTransposed;
        snapshot.addingGated = old.addingGated;
        snapshot.addingProbability = old.addingProbability;
    }

    return snapshot;
}

void VantorManager::updateModuleChain (int stateType, const ModulatorProgression& progression, const juce::MemoryBlock& stateData)
{
    auto& sequencer = pitchSequencerManager;

    if (stateType < PitchSequencerManager::PITCH_SHIFTER || stateType > PitchSequencerManager::TIMING)
        return;

    // A new module is built, voices and state text included, while the audio thread runs on;
    // only the swap takes the link lock. Should the chain change meanwhile (a restored state),
    // the build starts again from the new chain: its generation tells, where the first module's
    // address cannot, as a successor may be given the removed module's memory.
    for (;;)
    {
        const auto snapshot = takeChainSnapshot();
        std::unique_ptr<MidiModule> built;
        // A replacement keeps the id of the module it follows; only a first module draws a new
        // one, from 0 to 9999999.
        auto moduleId = snapshot.moduleId;

        if (snapshot.module == nullptr)
        {
            moduleId = VantorCommon::getThreadRandom().nextInt (10000000);
            built = buildFirstModule (stateType, moduleId, snapshot);

            if (built == nullptr)
                return;
        }
        else if (snapshot.type != stateType)
        {
            // A fixed-offset source only ever stands alone.
            const auto fixedOffset = stateType == PitchSequencerManager::PITCH_SHIFTER || stateType == PitchSequencerManager::MIDI_CONTROLLER;

            if (!(fixedOffset && snapshot.chainSize != 1))
            {
                built = buildReplacement (stateType, snapshot);

                if (built == nullptr)
                    return;
            }
        }

        juce::String stateText;

        if (built != nullptr)
        {
            // Serialised here so that the swap needs no serialising under the link lock. The text
            // shows the module as built, before stateData is loaded into it.
            stateText = built->getState();

            if (onModuleBuilt)
                onModuleBuilt();
        }

        // Declared outside the locked scope, so the old module is still alive when the link lock
        // is released.
        std::unique_ptr<MidiModule> replaced;

        {
            const juce::ScopedLock link (linkLock);

            // If the snapshot was taken at generation 5 and the chain is now at 6, the lock is
            // released, the built module is discarded and the loop takes a fresh snapshot.
            if (sequencer.chainGeneration != snapshot.generation)
                continue;

            if (built != nullptr)
                replaced = swapInFirstModule (std::move (built), stateType, moduleId, stateText, snapshot);

            // The chain cannot be empty here: either the swap has just put a module in, or the
            // snapshot saw one and the generation has not moved since.
            auto* entry = sequencer.modules.getFirst();
            auto& module = *entry->module;
            module.deserializeAndUpdateSettings (stateData);

            {
                const juce::ScopedLock state (sequencer.stateLock);
                const juce::ScopedLock moduleLock (module.lock);

                // A style the module does not permit leaves its whole progression as it was, while
                // the state data loaded above stays in effect.
                if (module.isProgressionStylePermitted ((ModulatorProgressionStyle) progression.style))
                {
                    module.progression = progression;
                    applyGateRule (module);
                }
            }

            sequencer.deferStateNotice (entry->moduleId, "sequencer progression");
            // Raised after the change and still under the link lock, so an engine block holding
            // that lock finds the flag together with the finished change.
            sequencerChanged = true;
        }

        // The module it replaced, voices and all, goes outside the lock too.
        replaced.reset();
        return;
    }
}

std::unique_ptr<MidiModule> VantorManager::buildFirstModule (int stateType, int moduleId, const ChainSnapshot& snapshot)
{
    auto module = pitchSequencerManager.createModuleForType (stateType, moduleId);

    if (module == nullptr)
        return {};

    if (snapshot.running)
        module->playState = MidiModule::PLAYING;

    // This is the style the module was created with. The requested progression is set only after
    // the swap, where the gate rule runs on it.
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

        // The new clock is advanced over the whole elapsed position in one call: at position 48000
        // it moves on 48000 samples, to line up with the running sequence.
        if (style == REGULAR)
            module->increment (snapshot.positionSamples, true);
    }

    module->setModuleType (MidiModule::GENERATE, true, true);
    return module;
}

std::unique_ptr<MidiModule> VantorManager::buildReplacement (int stateType, const ChainSnapshot& old)
{
    auto replacement = pitchSequencerManager.createModuleForType (stateType, old.moduleId);

    if (replacement == nullptr)
        return {};

    auto& module = *replacement;

    if (old.running)
        module.playState = MidiModule::PLAYING;

    // If the old style is not permitted here, the replacement keeps the progression it was created
    // with.
    if (module.isProgressionStylePermitted ((ModulatorProgressionStyle) old.progression.style))
        module.progression = old.progression;

    // The comparison needs the replacement's own flag, so it must come before the old value is
    // copied over it.
    if (module.keepOriginalNotes && !old.keepOriginalNotes)
        module.killAllowedNotes();

    module.keepOriginalNotes = old.keepOriginalNotes;
    module.resetOnMidi = old.resetOnMidi;
    module.gateLengthType = old.gateLengthType;
    module.gateRelativeLength = old.gateRelativeLength;
    module.gateSecondsLength = old.gateSecondsLength;
    module.gateSyncedLength = old.gateSyncedLength;
    module.velocity = old.velocity;
    // The gate type came from the old module, but the progression may be the replacement's own. A
    // relative gate taken from a REGULAR module becomes UNTIL_NOTE_OFF if the replacement stayed
    // MIDI_TRIGGERED.
    applyGateRule (module);
    // Set ahead of the adding settings, so that the values copied from the old module are the ones
    // that remain.
    module.setModifyMode (old.modifyMode, true, true);

    if (module.addingKeepOriginalNote && !old.addingKeepOriginalNote)
        module.killAllowedNotes();

    module.addingKeepOriginalNote = old.addingKeepOriginalNote;
    module.addingTransposed = old.addingTransposed;
    module.addingPolyphonic = true;
    module.addingGated = old.addingGated;
    module.addingProbability = old.addingProbability;

    if (module.progression.style == REGULAR)
        module.increment (old.positionSamples, false);

    // A module type the replacement does not accept falls back to GENERATE.
    const auto accepted = module.getAcceptedModuleTypes().contains ((int) old.moduleType);
    module.setModuleType (accepted ? old.moduleType : MidiModule::GENERATE, true, true);
    return replacement;
}

std::unique_ptr<MidiModule> VantorManager::swapInFirstModule (std::unique_ptr<MidiModule> built, int stateType, int moduleId,
                                                              const juce::String& stateText, const ChainSnapshot& snapshot)
{
    // The caller holds linkLock and has matched the generation, so the chain is still the one in
    // the snapshot.
    auto& sequencer = pitchSequencerManager;

    // The clock catches up with the samples that passed while the module was built.
    {
        const juce::ScopedLock moduleLock (built->lock);
        // If the snapshot was taken at sample 48000 and the sequence now stands at 49536, the
        // built clock is moved on by 1536.
        const auto passed = sequencer.sequencePositionSamples - snapshot.positionSamples;

        if (sequencer.sequenceRunning)
            built->playState = MidiModule::PLAYING;

        // The second argument repeats the one used in the build: true for a first module, false
        // for a replacement.
        if (built->progression.style == REGULAR && passed > 0)
            built->increment (passed, snapshot.module == nullptr);
    }

    if (snapshot.module == nullptr)
    {
        {
            const juce::ScopedLock state (sequencer.stateLock);
            const juce::ScopedLock chain (sequencer.chainLock);
            // The entry is filled completely under the chain lock, so another holder of that lock
            // never meets one without its module.
            auto* entry = sequencer.modules.add (new PitchSequencerManager::ModuleEntry());
            entry->type = stateType;
            entry->module = std::move (built);
            entry->moduleId = moduleId;
            ++sequencer.chainGeneration;
        }

        // The manager's listener recognises the entry by its id and creates nothing more.
        juce::ValueTree child (PitchSequencerManager::moduleChildType);
        child.setProperty (PitchSequencerManager::moduleIdProperty, moduleId, nullptr);
        // The child is not in the tree yet, so its properties bypass the undo manager; the append
        // below is the step it records.
        child.setProperty (PitchSequencerManager::moduleDataProperty, juce::Array<juce::var>{stateType, stateText}, nullptr);
        sequencer.modulesTree.appendChild (child, sequencer.undoManager);
        return {};
    }

    std::unique_ptr<MidiModule> old;

    {
        const juce::ScopedLock chain (sequencer.chainLock);
        auto* entry = sequencer.modules.getFirst();
        old = std::move (entry->module);
        entry->type = stateType;
        entry->module = std::move (built);
        ++sequencer.chainGeneration;
    }

    // getChild gives an invalid tree when there is no child 0, hence the check. The entry already
    // holds the new module when the property change notifies the tree's listeners.
    auto firstChild = sequencer.modulesTree.getChild (0);

    if (firstChild.isValid())
        firstChild.setProperty (PitchSequencerManager::moduleDataProperty, juce::Array<juce::var>{stateType, stateText}, sequencer.undoManager);

    return old;
}

//==============================================================================
void VantorManager::queueIncomingMidi (const juce::MidiBuffer& events)
{
    // One hold covers the whole buffer, so an engine block sees all of its events or none.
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
    // No link lock is needed, as each mode is an atomic of its own. A mode of 2 is stored, while 3
    // or -1 leaves that looper's mode alone.
    for (size_t looper = 0; looper < modes.size(); ++looper)
        if (modes[looper] >= 0 && modes[looper] <= 2)
            looperReverseModes[looper] = modes[looper];
}

void VantorManager::setSlideTime (double seconds)
{
    if (!std::isfinite (seconds))
        return;

    // The time is stored before the flag, so an engine that sees the flag set also reads the new
    // time. A value of -0.5 is stored as 0.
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
    // Held over all the serialising, so the module and the four modulators are reported from the
    // same moment. With an empty chain the module type stays 0 and its block empty, but the
    // modulators are still filled in.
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
