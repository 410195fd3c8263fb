/*
 * Owns the chain of MIDI modules and keeps it in step with the value trees that describe it.
 * Settings written to stateTree reach the playback fields through the listener, and children of
 * modulesTree build, reload or remove modules. In the other direction a module reports its state
 * text through a callback, which stores it in the module's child. Code that needs several locks
 * takes linkLock first, then stateLock, then chainLock or a module's own lock; keep that order, or
 * two threads can deadlock.
 */
#include "sequencer/PitchSequencerManager.h"
#include "sequencer/BrownianMidiModule.h"
#include "sequencer/ChannelsMidiModule.h"
#include "sequencer/ChordMidiModule.h"
#include "sequencer/LimiterMidiModule.h"
#include "sequencer/MidiControllerMidiModule.h"
#include "sequencer/PitchShifterMidiModule.h"
#include "sequencer/ProbabilityMidiModule.h"
#include "sequencer/RandomizerMidiModule.h"
#include "sequencer/RhythmMidiModule.h"
#include "sequencer/SquaresMidiModule.h"
#include "sequencer/StepSequencerMidiModule.h"
#include "sequencer/TimingMidiModule.h"
#include "sequencer/TuringMachineMidiModule.h"
#include "sequencer/VantorCommon.h"
#include "plugin/MessageThreadHold.h"

PitchSequencerManager::IncomingMidi::IncomingMidi()
{
    // The full capacity is reserved once. Since add() makes room before it inserts into a full
    // list, the vector never has to grow later.
    events.reserve (capacity);
}

void PitchSequencerManager::IncomingMidi::add (const juce::MidiMessage& message, double timeStamp)
{
    const auto size = message.getRawDataSize();

    // Longer messages, such as most sysex, are not queued. A NaN time has no place in a sorted
    // list and would break the binary search below.
    if (size < 1 || size > 3 || !std::isfinite (timeStamp))
        return;

    Event event;
    event.timeStamp = timeStamp;
    event.size = (juce::uint8) size;
    std::memcpy (event.data, message.getRawData(), (size_t) size);

    if (events.size() >= capacity)
    {
        // A full list keeps the earliest events. With the last one at 9.0, a message at 9.0 or
        // later is dropped, while one at 4.0 pushes the last one out.
        if (timeStamp >= events.back().timeStamp)
            return;

        events.pop_back();
    }

    // Searching for the upper bound puts a message after those with the same time, so simultaneous
    // messages keep their order of arrival.
    const auto position = std::upper_bound (events.begin(), events.end(), timeStamp,
                                            [] (double stamp, const Event& e)
                                            { return stamp < e.timeStamp; });
    events.insert (position, event);
}

juce::MidiMessage PitchSequencerManager::IncomingMidi::getMessage (int index) const
{
    // The index is not checked, so it must lie within the current events.
    const auto& event = events[(size_t) index];
    return juce::MidiMessage (event.data, (int) event.size, event.timeStamp);
}

//==============================================================================
PitchSequencerManager::PitchSequencerManager()
    : PitchSequencerManager (ownLinkLock)
{
}

// The lock is held by reference, so a caller's lock must outlive the manager. The destructor still
// takes it.
PitchSequencerManager::PitchSequencerManager (juce::CriticalSection& lockToHonour)
    : linkLock (lockToHonour)
{
    pendingNotices.reserve (8);
    stateTree.addListener (this);
    modulesTree.addListener (this);
}

PitchSequencerManager::~PitchSequencerManager()
{
    // The timer and both listeners are detached before the modules go, so later tree changes no
    // longer lead to a chain that is being emptied.
    stopTimer();
    stateTree.removeListener (this);
    modulesTree.removeListener (this);

    const juce::ScopedLock sl (linkLock);
    modules.clear();
}

//==============================================================================
std::unique_ptr<MidiModule> PitchSequencerManager::createModuleForType (int type, int moduleId)
{
    // The callback holds the module's id rather than a pointer to its child, so the child is
    // looked up on each report. The second string is ignored.
    auto callback = [this, moduleId] (juce::String stateText, juce::String)
    {
        writeModuleState (moduleId, stateText);
    };

    switch (type)
    {
        case PITCH_SHIFTER:
            return std::make_unique<PitchShifterMidiModule> (playbackInfo, callback);
        case MIDI_CONTROLLER:
            return std::make_unique<MidiControllerMidiModule> (playbackInfo, callback);
        case STEP_SEQUENCER:
            return std::make_unique<StepSequencerMidiModule> (playbackInfo, callback);
        case TURING_MACHINE:
            return std::make_unique<TuringMachineMidiModule> (playbackInfo, callback);
        case RANDOMIZER:
            return std::make_unique<RandomizerMidiModule> (playbackInfo, callback);
        case SQUARES:
            return std::make_unique<SquaresMidiModule> (playbackInfo, callback);
        case BROWNIAN:
            return std::make_unique<BrownianMidiModule> (playbackInfo, callback);
        case PROBABILITY:
            return std::make_unique<ProbabilityMidiModule> (playbackInfo, callback);
        case CHORD:
            return std::make_unique<ChordMidiModule> (playbackInfo, callback);
        case CHANNELS:
            return std::make_unique<ChannelsMidiModule> (playbackInfo, callback);
        case RHYTHM:
            return std::make_unique<RhythmMidiModule> (playbackInfo, callback);
        case LIMITER:
            return std::make_unique<LimiterMidiModule> (playbackInfo, callback);
        case TIMING:
            return std::make_unique<TimingMidiModule> (playbackInfo, callback);
        // A type without a module gives null, which the caller has to check before it loads any
        // state.
        default:
            return {};
    }
}

MidiModule* PitchSequencerManager::getFirstModule() const noexcept
{
    auto* entry = modules.getFirst();
    return entry != nullptr ? entry->module.get() : nullptr;
}

// The entry still belongs to modules, so callers hold linkLock for as long as they use the
// pointer.
PitchSequencerManager::ModuleEntry* PitchSequencerManager::findEntry (int moduleId) const noexcept
{
    for (auto* entry : modules)
        if (entry->moduleId == moduleId)
            return entry;

    return nullptr;
}

int PitchSequencerManager::getPitch (int lane)
{
    const juce::ScopedLock sl (linkLock);
    auto* first = getFirstModule();

    // An empty chain or a lane out of range gives plain 0, without the root and octave offset or
    // the quantizing.
    if (first == nullptr || !juce::isPositiveAndBelow (lane, MidiModule::numLanes))
        return 0;

    // The offset is added before quantizing, so the final note is what gets fitted to the scale,
    // not the module's raw pitch.
    const auto pitch = first->getPitch (lane);
    return VantorCommon::quantizeNote (pitch + playbackInfo.getRootAndOctaveOffset(), playbackInfo.quantizedPitches);
}

// Steps a lane of the first module only, and only if that module is output triggered and playing.
// In the other styles a spawn leaves the lane where it is.
void PitchSequencerManager::advanceSpawnedLane (int lane)
{
    const juce::ScopedLock sl (linkLock);
    auto* first = getFirstModule();

    if (first != nullptr && juce::isPositiveAndBelow (lane, MidiModule::numLanes) && first->progression.style == OUTPUT_TRIGGERED && first->playState == MidiModule::PLAYING)
        first->advance (lane);
}

void PitchSequencerManager::playSequence (bool)
{
    const juce::ScopedLock link (linkLock);
    const juce::ScopedLock state (stateLock);
    sequenceRunning = true;

    // Each module's own lock is taken inside the two outer ones, for just the moment its play
    // state changes.
    for (auto* entry : modules)
    {
        const juce::ScopedLock moduleLock (entry->module->lock);
        entry->module->playState = MidiModule::PLAYING;
    }
}

// The tree listeners also call this with linkLock already held, which works because a
// juce::CriticalSection can be entered again by the same thread.
void PitchSequencerManager::pauseSequence()
{
    const juce::ScopedLock link (linkLock);
    const juce::ScopedLock state (stateLock);
    sequenceRunning = false;

    for (auto* entry : modules)
        entry->module->pause();
}

void PitchSequencerManager::setScale (const juce::Array<int>& pitches)
{
    const juce::ScopedLock link (linkLock);
    juce::Array<juce::var> mirrored;

    {
        // stateLock covers only the fields and is released before the tree is written, since
        // setProperty calls listeners before it returns. linkLock stays held throughout, so the
        // fields and the tree change as one step for other users of that lock.
        const juce::ScopedLock state (stateLock);
        auto& scale = playbackInfo.quantizedPitches;
        scale.clearQuick();

        for (auto pitch : pitches)
        {
            // The limit counts accepted pitches, not those offered: values outside 0..11 are
            // skipped and use no room. For example 7, 12, 0, 4 ends up as 0, 4, 7.
            if (scale.size() == maximumScaleLength)
                break;

            if (pitch >= 0 && pitch <= 11)
                scale.add (pitch);
        }

        // An empty list, or one with nothing inside 0..11, becomes the single pitch 0, so the
        // scale is never left empty.
        if (scale.isEmpty())
            scale.add (0);

        scale.sort();
        playbackInfo.scaleOption = 1;
        playbackInfo.scaleHasBeenSet = true;

        // Copied after sorting, so the listener's element-by-element comparison finds both lists
        // equal and returns early.
        for (auto pitch : scale)
            mirrored.add (pitch);
    }

    // The listener finds these already applied.
    stateTree.setProperty (scaleOptionProperty, 1, undoManager);
    stateTree.setProperty (quantizedPitchesProperty, mirrored, undoManager);
}

bool PitchSequencerManager::setPlaybackSyncing (int syncType)
{
    // A refused value leaves both the field and the tree untouched.
    if (syncType < 0 || syncType > 2)
        return false;

    const juce::ScopedLock link (linkLock);
    playbackSyncing = syncType;
    stateTree.setProperty (playbackSyncingProperty, syncType, undoManager);
    return true;
}

void PitchSequencerManager::setTempo (double bpm)
{
    // Zero, negative, infinite or NaN tempos are ignored, so the last usable one stays in force.
    // setSampleRate() treats its value the same way.
    if (std::isfinite (bpm) && bpm > 0.0)
        playbackInfo.bpm = bpm;
}

void PitchSequencerManager::setSampleRate (double sampleRate)
{
    if (std::isfinite (sampleRate) && sampleRate > 0.0)
        playbackInfo.sampleRate = sampleRate;
}

//==============================================================================
void PitchSequencerManager::deferStateNotice (int moduleId, const juce::String& description)
{
    const juce::ScopedLock link (linkLock);

    auto existing = std::find_if (pendingNotices.begin(), pendingNotices.end(),
                                  [moduleId] (const PendingNotice& notice)
                                  { return notice.moduleId == moduleId; });

    // A module has at most one pending notice, and its newest description wins. The due time is
    // shared, so a change in one module also postpones the notices of the others.
    if (existing != pendingNotices.end())
        existing->description = description;
    else
        pendingNotices.push_back ({moduleId, description});

    // A burst of changes gives one notice, 250 ms after the last. Timers run on the message thread:
    // without one (a bare test host) the notice waits for the next call.
    noticeDueTime = juce::Time::getMillisecondCounterHiRes() + noticeDelayMs;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (noticeDelayMs);
}

void PitchSequencerManager::timerCallback()
{
    const MessageThreadHold::Busy busy;
    const juce::ScopedLock link (linkLock);

    // A restarted timer can fire early; the notice still waits for its full delay.
    const auto remaining = noticeDueTime - juce::Time::getMillisecondCounterHiRes();

    if (remaining > 0.0)
    {
        // Rounded up so that the next call does not come before the due time: 12.2 ms left starts
        // a 13 ms timer.
        startTimer (juce::jmax (1, (int) std::ceil (remaining)));
        return;
    }

    stopTimer();

    // The list is moved out before any module is called, so a notice deferred during the loop goes
    // into a fresh list instead of changing the one being walked. The clear() puts the moved-from
    // vector into a known empty state.
    auto notices = std::move (pendingNotices);
    pendingNotices.clear();

    // Notices carry ids, so one whose module was removed during the delay finds no entry and is
    // dropped.
    for (const auto& notice : notices)
        if (auto* entry = findEntry (notice.moduleId))
            entry->module->declareStateChanged (notice.description);
}

// Stores a module's reported state in the child with the same id. The write comes back through
// valueTreePropertyChanged() to applyModuleData(), which does nothing when the text equals the
// module's current state.
void PitchSequencerManager::writeModuleState (int moduleId, const juce::String& stateText)
{
    const juce::ScopedLock link (linkLock);

    for (auto child : modulesTree)
    {
        if ((int) child[moduleIdProperty] != moduleId)
            continue;

        const auto* data = child[moduleDataProperty].getArray();

        if (data == nullptr || data->size() < 2)
            return;

        // The array is copied, changed and set as a new value, because setProperty notifies
        // listeners only when the new value differs from the stored one.
        auto updated = *data;
        updated.set (moduleDataStateIndex, stateText);
        child.setProperty (moduleDataProperty, updated, undoManager);
        return;
    }
}

//==============================================================================
void PitchSequencerManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    const juce::ScopedLock link (linkLock);

    if (tree == stateTree)
        applySettingsProperty (property, tree[property]);

    // Listeners also hear of changes deeper in the tree, so the parent check limits this to direct
    // children of modulesTree.
    if (property == moduleDataProperty && tree.getParent() == modulesTree)
        applyModuleData (tree);
}

namespace
{
std::optional<int> optionalNote (const juce::var& value)
{
    // Any negative number means no note: -1 gives an empty optional, while 0 remains a valid note.
    const auto note = (int) value;
    return note < 0 ? std::nullopt : std::optional<int> (note);
}
} // namespace

void PitchSequencerManager::applySettingsProperty (const juce::Identifier& property, const juce::var& value)
{
    // Settings the audio thread reads change under stateLock; the others are read by nobody there.
    auto setUnderStateLock = [this] (auto& field, auto newValue)
    {
        // An unchanged value returns before stateLock is taken, so repeating a setting never holds
        // up the audio thread.
        if (field == newValue)
            return;

        const juce::ScopedLock state (stateLock);
        field = newValue;
    };

    if (property == octaveProperty)
    {
        const juce::ScopedLock state (stateLock);
        playbackInfo.octave = (int) value;
    }
    else if (property == rootNoteProperty)
    {
        const juce::ScopedLock state (stateLock);
        playbackInfo.rootNote = (int) value;
    }
    else if (property == quantizedPitchesProperty)
    {
        const auto* pitches = value.getArray();

        if (pitches == nullptr)
            return;

        auto& scale = playbackInfo.quantizedPitches;
        // The order counts here: 7, 0, 4 against a stored 0, 4, 7 is taken as a change and sorted
        // again below.
        auto same = pitches->size() == scale.size();

        for (int i = 0; same && i < pitches->size(); ++i)
            same = (int) pitches->getReference (i) == scale[i];

        if (same)
            return;

        const juce::ScopedLock state (stateLock);
        scale.clearQuick();

        for (const auto& pitch : *pitches)
            scale.add ((int) pitch);

        if (scale.isEmpty())
            scale.add (0);

        scale.sort();
    }
    else if (property == scaleOptionProperty)
    {
        const auto option = (int) value;

        if (option < 1 || option > 8 || option == playbackInfo.scaleOption)
            return;

        const juce::ScopedLock state (stateLock);
        playbackInfo.scaleOption = option;
        playbackInfo.scaleHasBeenSet = true;
    }
    else if (property == sequenceLengthProperty)
    {
        setUnderStateLock (playbackInfo.sequenceLength, (int) value);
    }
    else if (property == sequenceLengthTypeProperty)
    {
        const auto type = (int) value;

        if (type >= 1 && type <= 3)
            setUnderStateLock (playbackInfo.sequenceLengthType, type);
    }
    else if (property == slideTimeProperty)
    {
        const auto seconds = (double) value;
        // The tolerance scales with the larger value, so only rounding noise is ignored. Around
        // 0.5 it is about 1.1e-16; with both values 0 it is 0 and nothing changes.
        const auto tolerance = std::numeric_limits<double>::epsilon() * juce::jmax (std::abs (seconds), std::abs (slideTimeSeconds));

        if (std::abs (seconds - slideTimeSeconds) > tolerance)
            slideTimeSeconds = seconds;
    }
    else if (property == looperReverseProperty)
    {
        const auto* modes = value.getArray();

        // The list must hold exactly one mode per lane, otherwise no looper changes.
        if (modes == nullptr || modes->size() != MidiModule::numLanes)
            return;

        for (size_t looper = 0; looper < looperReverse.size(); ++looper)
        {
            const auto mode = (int) modes->getReference ((int) looper);

            // The loop ends at the first bad mode. With 1, 2, 5 at the front, loopers 0 and 1 take
            // their new modes and the rest keep their old ones.
            if (mode < 0 || mode > 2)
                break;

            looperReverse[looper] = mode;
        }
    }
    else if (property == playbackSyncingProperty)
    {
        const auto syncType = (int) value;

        if (syncType >= 0 && syncType <= 2)
            playbackSyncing = syncType;
    }
    else if (property == playbackNoteControlActiveProperty)
    {
        setUnderStateLock (playbackNoteControlActive, (bool) value);
    }
    else if (property == playbackNoteControlStartNoteProperty)
    {
        setUnderStateLock (playbackNoteControlStartNote, optionalNote (value));
    }
    else if (property == playbackNoteControlStopNoteProperty)
    {
        setUnderStateLock (playbackNoteControlStopNote, optionalNote (value));
    }
    else if (property == playbackNoteControlLatchingProperty)
    {
        setUnderStateLock (playbackNoteControlLatching, (bool) value);
    }
    else if (property == playbackNoteControlCcControlProperty)
    {
        setUnderStateLock (playbackNoteControlCcControl, optionalNote (value));
    }
    else if (property == playbackNoteControlPauseOnStopProperty)
    {
        setUnderStateLock (playbackNoteControlPauseOnStop, (bool) value);
    }
}

void PitchSequencerManager::applyModuleData (juce::ValueTree& child)
{
    const auto* data = child[moduleDataProperty].getArray();

    if (data == nullptr || data->size() < 2)
        return;

    const auto type = (int) data->getReference (moduleDataTypeIndex);

    if (type < 0 || type > TIMING)
        return;

    const auto stateText = data->getReference (moduleDataStateIndex).toString();
    auto* entry = findEntry ((int) child[moduleIdProperty]);

    // The entry keeps its module whatever type the data names; replacing a module is the link's job.
    if (entry == nullptr || entry->module->getState() == stateText)
        return;

    const juce::ScopedLock state (stateLock);
    const juce::ScopedLock chain (chainLock);
    // The text is known to differ by now, so a module is not reloaded, nor the two locks taken,
    // for state it already has.
    entry->module->loadState (stateText);
}

void PitchSequencerManager::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != modulesTree)
        return;

    const juce::ScopedLock link (linkLock);
    const auto index = parent.indexOf (child);
    const auto* data = child[moduleDataProperty].getArray();

    if (data == nullptr || data->size() < 2)
        return;

    const auto type = (int) data->getReference (moduleDataTypeIndex);

    if (type < PITCH_SHIFTER || type > TIMING)
        return;

    const auto moduleId = (int) child[moduleIdProperty];

    // Only a child past the end of the chain builds a module. With two modules, a child at index 2
    // is appended, while one at index 1 goes on to the id check below.
    if (index >= modules.size())
    {
        auto module = createModuleForType (type, moduleId);

        if (module == nullptr)
            return;

        // State is loaded while the new module is still private to this function, so stateLock and
        // chainLock are needed only for the insertion.
        module->loadState (data->getReference (moduleDataStateIndex).toString());

        auto entry = std::make_unique<ModuleEntry>();
        entry->type = type;
        entry->module = std::move (module);
        entry->moduleId = moduleId;

        const juce::ScopedLock state (stateLock);
        const juce::ScopedLock chain (chainLock);
        // The array takes over ownership of the entry and deletes it on removal.
        modules.add (entry.release());
        // The count rises with each insertion or removal made here, so an earlier value no longer
        // matches once the chain has changed.
        ++chainGeneration;
        return;
    }

    // The link adds its entry before the child, and an entry with this id is that one.
    if (modules[index]->moduleId == moduleId)
        return;

    // A foreign child in the middle of the chain is not inserted; playback stops because the tree
    // and the chain now disagree.
    pauseSequence();
}

void PitchSequencerManager::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent != modulesTree)
        return;

    const juce::ScopedLock link (linkLock);

    // The id must match as well as the index. If entry 6 of 5, 6, 7 has already been removed,
    // index 1 holds 7, which must not be deleted for child 6.
    if (!juce::isPositiveAndBelow (index, modules.size()) || modules[index]->moduleId != (int) child[moduleIdProperty])
        return;

    const juce::ScopedLock state (stateLock);
    const juce::ScopedLock chain (chainLock);
    modules.remove (index);
    ++chainGeneration;
}

void PitchSequencerManager::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent != modulesTree)
        return;

    const juce::ScopedLock link (linkLock);

    if (!juce::isPositiveAndBelow (oldIndex, modules.size()) || !juce::isPositiveAndBelow (newIndex, modules.size()))
        return;

    // Matching ids mean the chain was reordered before the tree. Moving the first of 5, 6, 7 to
    // the end puts 6 at index 0: a chain already moved has 6 there too, while an unmoved one still
    // has 5.
    if ((int) parent.getChild (oldIndex)[moduleIdProperty] == modules[oldIndex]->moduleId)
        return;

    // The chain keeps its order; a sequence that no longer matches its tree stops playing.
    pauseSequence();
}
