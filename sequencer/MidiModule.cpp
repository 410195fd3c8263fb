/*
 * Runs what pitch-sequencer modules have in common: a step clock counted in samples, MIDI
 * triggering, the path from a lane's value to a quantised note, and saving and loading as XML.
 * increment and applyMidiMessage both move lanes through the subclass's advance, and getPitch then
 * reads them through getPitchInternal. samplePosition, stepCount, onStep and firstTriggerPending
 * together form the clock's state, which restartClock resets as one. A change of module type
 * queues its notes in notesToRelease instead of writing note-offs itself.
 */
#include "sequencer/MidiModule.h"
#include "plugin/ExternalText.h"
#include "plugin/MessageThreadHold.h"
#include "sequencer/VantorCommon.h"

ActiveNote::ActiveNote (const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();
    // Each byte is read only if the message is long enough, so an empty one yields note 0 and
    // velocity 0.
    const auto status = size > 0 ? data[0] : 0;

    inputNote = outputNote = size > 1 ? data[1] : 0;
    // System messages, from 0xf0 up, have no channel and get 0; 0x95 gives channel 6.
    inputChannel = outputChannel = status < 0xf0 ? (status & 0x0f) + 1 : 0;

    // Limited to note-off and note-on, so that the third byte of another message, such as
    // aftertouch pressure, is not taken for a velocity.
    const auto isNoteOnOrOff = status >= 0x80 && status <= 0x9f;
    inputVelocity = outputVelocity = (isNoteOnOrOff && size > 2) ? data[2] : 0;

    relativeGate = 1.0;
    noteId = VantorCommon::getThreadRandom().nextInt (100000);
}

//==============================================================================
MidiModule::MidiModule (PlaybackInfo& info, StateCallback callback, ModulatorProgressionStyle defaultStyle)
    : playbackInfo (info)
    , stateXml (VantorCommon::moduleChildElementName)
    , onStateChanged (std::move (callback))
{
    progression.style = defaultStyle;

    // This reservation is also a limit: getUpcomingRegularProgressionEvents stops adding offsets
    // at the vector's capacity.
    upcomingProgressionEvents.reserve (maximumStepOffsets);
    soundingNotes.reserve (noteListCapacity);
    // Twice the size, because a type change can move both the sounding and the held notes here at
    // once.
    notesToRelease.reserve (2 * noteListCapacity);
    heldInputNotes.reserve (noteListCapacity);
    changeEvents.reserve (changeEventCapacity);
    workBuffer.ensureSize (workBufferBytes);
    windowBuffer.ensureSize (workBufferBytes);
}

MidiModule::~MidiModule()
{
    // No deferred declaration may run on a module that is going away.
    stopTimer();
}

void MidiModule::timerCallback()
{
    const MessageThreadHold::Busy busy;
    declareStateChanged (pendingDescription);
    // Makes the timer fire once per deferred change.
    stopTimer();
}

void MidiModule::setModuleType (MidiModuleType type, bool /*markReset*/, bool quiet)
{
    {
        // The inner scope releases this lock before declareStateChanged calls out to the callback.
        const juce::ScopedLock sl (lock);

        // Setting the type it already has leaves notes and voices alone.
        if (type != moduleType)
        {
            // The note path ends these at its next call.
            notesToRelease.insert (notesToRelease.end(), soundingNotes.begin(), soundingNotes.end());
            soundingNotes.clear();
            killAllowedNotes();

            // Leaving ADDING destroys the voices; entering it creates them here, ahead of the note
            // path.
            if (type != ADDING)
                voices.clear();
            else
                prepareVoices();
        }

        // An ADDING module steps only in REGULAR style, the rule that isSteppingStylePermitted
        // also applies.
        if (type == ADDING)
            progression.style = REGULAR;

        moduleType = type;
    }

    if (!quiet)
        declareStateChanged ("sequencer mode");
}

void MidiModule::setModifyMode (ModifyMode mode, bool /*markReset*/, bool quiet)
{
    {
        const juce::ScopedLock sl (lock);
        modifyMode = mode;
    }

    if (!quiet)
        declareStateChanged ("transpose settings");
}

MidiModule::LaneFlags MidiModule::applyMidiMessage (const juce::MidiMessage& message)
{
    LaneFlags lanes{};

    if (!message.isNoteOn() || progression.style != MIDI_TRIGGERED)
        return lanes;

    // The message is known to be a note-on by now, so the low four bits are always a channel.
    const auto channel = (message.getRawData()[0] & 0x0f) + 1;
    auto anyLaneTriggered = false;

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto filter = progression.channelFilters[(size_t) lane];

        if (filter == 0 || filter == channel)
        {
            lanes[(size_t) lane] = true;
            anyLaneTriggered = true;

            // On the first trigger after a restart the lane is still flagged but does not move.
            // The flag is cleared only after the loop, so all matching lanes are held for the same
            // trigger, and a note that no filter accepts leaves it pending.
            if (!firstTriggerPending)
                advance (lane);
        }
    }

    // The first trigger after a restart plays the current step of each lane without moving it.
    if (firstTriggerPending && anyLaneTriggered)
        firstTriggerPending = false;

    return lanes;
}

double MidiModule::getStageDuration()
{
    return VantorCommon::getRegularDuration (progression, playbackInfo.bpm.load(), playbackInfo.sampleRate.load());
}

//==============================================================================
void MidiModule::updateXmlState()
{
    auto set = [this] (const juce::String& key, const juce::String& value)
    {
        VantorCommon::addOrSetXmlChild (&stateXml, moduleParamTag, key, value);
    };

    auto boolText = [] (bool value)
    { return juce::String (value ? "1" : "0"); };

    set (keyModuleType, juce::String ((int) moduleType));
    set (keyKeepOriginalNotes, boolText (keepOriginalNotes));
    set (keyResetOnMidi, boolText (resetOnMidi));
    set (keyGateLengthType, juce::String ((int) gateLengthType));
    set (keyGateRelativeLength, juce::String (gateRelativeLength));
    set (keyGateSecondsLength, juce::String (gateSecondsLength));
    set (keyGateSyncedLength, juce::String (gateSyncedLength));
    set (keyVelocity, juce::String (velocity));
    set (keyModifyMode, juce::String ((int) modifyMode));
    set (keyAddingKeepOriginalNote, boolText (addingKeepOriginalNote));
    set (keyAddingTransposed, boolText (addingTransposed));
    set (keyAddingPolyphonic, boolText (addingPolyphonic));
    set (keyAddingGated, boolText (addingGated));
    set (keyAddingProbability, juce::String (addingProbability));
    set (keyProgression, progression.toMemoryBlock().toBase64Encoding());
    // Calls the subclass's serializeData, so this method must not run before the subclass is
    // constructed.
    set (keySerializedModuleData, serializeData().toBase64Encoding());
}

void MidiModule::declareStateChanged (const juce::String& description)
{
    // The cached document is refreshed even without a callback, so getState returns the new fields
    // either way.
    updateXmlState();

    if (onStateChanged)
        onStateChanged (getState(), description);
}

juce::String MidiModule::getState() const
{
    return stateXml.toString();
}

void MidiModule::loadState (const juce::String& text)
{
    const auto document = parseExternalXml (text);

    if (document == nullptr)
        return;

    // The cached document is rebuilt from the entries accepted below. A key absent from the text
    // keeps its field's value but stays out of the document until updateXmlState runs.
    stateXml.deleteAllChildElements();

    auto decodeBlock = [] (const juce::String& blockText)
    {
        juce::MemoryBlock block;
        // Reads JUCE's own base64 form, the counterpart of toBase64Encoding in updateXmlState.
        block.fromBase64Encoding (blockText);
        return block;
    };

    auto readBool = [] (const juce::String& value)
    { return VantorCommon::parseInteger (value) > 0; };

    for (auto* child : document->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase (moduleParamTag))
            continue;

        const auto id = child->getStringAttribute (VantorCommon::XML_ID_ATTR);
        const auto value = child->getStringAttribute (VantorCommon::XML_VALUE_ATTR);
        const auto integer = VantorCommon::parseInteger (value);

        if (id == keyModuleType)
        {
            // The continue also skips the addChildElement at the end of the loop, so a refused
            // value reaches neither the field nor the document.
            if (integer < GENERATE || integer > ADDING)
                continue;

            moduleType = (MidiModuleType) integer;

            // The note path runs on the audio thread and must find its voices made.
            if (moduleType == ADDING)
                prepareVoices();
        }
        else if (id == keyKeepOriginalNotes)
            keepOriginalNotes = readBool (value);
        else if (id == keyResetOnMidi)
            resetOnMidi = readBool (value);
        else if (id == keyGateLengthType)
        {
            if (integer < RELATIVE_LENGTH || integer > UNTIL_NEXT_TRIGGER)
                continue;

            gateLengthType = (GateLengthType) integer;
        }
        else if (id == keyGateRelativeLength)
            gateRelativeLength = value.getDoubleValue();
        else if (id == keyGateSecondsLength)
            gateSecondsLength = value.getDoubleValue();
        else if (id == keyGateSyncedLength)
        {
            // Out of range: not applied, but the entry stays in the document.
            if (integer >= 0 && integer < VantorCommon::numNoteDivisions)
                gateSyncedLength = integer;
        }
        else if (id == keyVelocity)
            velocity = value.getDoubleValue();
        else if (id == keyModifyMode)
        {
            if (integer < SEMITONE_OFFSETS || integer > SCALE_DEGREE_OFFSETS)
                continue;

            modifyMode = (ModifyMode) integer;
        }
        else if (id == keyAddingKeepOriginalNote)
            addingKeepOriginalNote = readBool (value);
        else if (id == keyAddingTransposed)
            addingTransposed = readBool (value);
        else if (id == keyAddingPolyphonic)
            addingPolyphonic = readBool (value);
        else if (id == keyAddingGated)
            addingGated = readBool (value);
        else if (id == keyAddingProbability)
            addingProbability = value.getDoubleValue();
        else if (id == keyProgression)
        {
            const auto block = decodeBlock (value);
            // The stream reads block in place without copying it, so block has to outlive the
            // stream.
            juce::MemoryInputStream stream (block, false);
            progression = ModulatorProgression::fromStream (stream);
        }
        else if (id == keySerializedModuleData)
        {
            // Settings first: read after the state, a lane's new start offset would move the
            // position the state has just put back.
            const auto block = decodeBlock (value);
            deserializeAndUpdateSettings (block);
            deserializeAndUpdateState (block);
        }
        else
        {
            continue;
        }

        stateXml.addChildElement (new juce::XmlElement (*child));
    }

    // Checked after the loop because the answer can depend on the module type, which may come in
    // any order among the entries.
    if (!isProgressionStylePermitted ((ModulatorProgressionStyle) progression.style))
    {
        progression = ModulatorProgression::defaults();

        if (!isProgressionStylePermitted (REGULAR))
        {
            // The first permitted style in this list wins: a limiter, which accepts only STATIC,
            // ends up with that, and a MIDI controller module with MIDI_TRIGGERED.
            for (auto style : {STATIC, MIDI_TRIGGERED, OUTPUT_TRIGGERED})
            {
                if (isProgressionStylePermitted (style))
                {
                    progression.style = style;
                    break;
                }
            }
        }
    }

    settingsChanged = true;
}

//==============================================================================
double MidiModule::getClockStepLength()
{
    const auto length = getStageDuration();

    // Unusable lengths go back untouched, so that increment can recognise them and take no steps.
    if (!std::isfinite (length) || length <= 0.0)
        return length;

    // At 48000 Hz the shortest step is 48 samples; the floor of 1 covers a sample rate too low to
    // give even one.
    const auto shortest = juce::jmax (1.0, playbackInfo.sampleRate.load() * 0.001);
    return juce::jmax (length, shortest);
}

namespace
{
bool fitsInt (double value)
{
    // NaN fails both comparisons and is refused as well. Callers test this before casting, since
    // converting a double outside int's range is undefined.
    return value >= (double) std::numeric_limits<int>::min() && value <= (double) std::numeric_limits<int>::max();
}
} // namespace

bool MidiModule::increment (int numSamples, bool fromManager)
{
    if (progression.style != REGULAR)
        return false;

    // A manager can drive the clock while the module itself is not playing.
    if (playState != PLAYING && !fromManager)
        return false;

    if (maxSteps != -1 && stepCount >= (juce::uint64) maxSteps)
        return false;

    if (numSamples <= 0)
        return onStep;

    const auto length = getClockStepLength();
    const auto oldPosition = samplePosition;
    samplePosition += numSamples;

    // Steps are counted by comparing whole quotients before and after: with length 100, moving
    // from 250 to 450 goes from 2 to 4, which is two steps. A zero length yields infinity or NaN
    // here, and the test below catches it.
    const auto oldSteps = oldPosition / length;
    const auto newSteps = samplePosition / length;

    // Written as a negation so that a NaN length is refused too. samplePosition has already moved
    // on by this point.
    if (!(length > 0.0) || !fitsInt (oldSteps) || !fitsInt (newSteps))
    {
        firstTriggerPending = false;
        return onStep;
    }

    const auto steps = (int) newSteps - (int) oldSteps;

    if (steps == 0)
    {
        firstTriggerPending = false;
        return onStep;
    }

    // A block longer than a step advances every lane once for each boundary crossed, so none is
    // lost.
    for (int step = 0; step < steps; ++step)
    {
        for (int lane = 0; lane < numLanes; ++lane)
            advance (lane);

        ++stepCount;
    }

    // For a manager the step counts only if the position landed less than one sample past a
    // boundary: with length 100, 400.5 does and 450 does not. Otherwise crossing a boundary is
    // enough.
    onStep = fromManager ? std::fmod (samplePosition, length) < 1.0 : true;
    firstTriggerPending = false;
    return onStep;
}

const std::vector<int>& MidiModule::getUpcomingRegularProgressionEvents (int numSamples)
{
    // Never grows on the audio thread: the shortest step keeps real blocks well inside the capacity,
    // and offsets beyond it are left out (the clock still steps there).
    auto& offsets = upcomingProgressionEvents;
    offsets.clear();

    if (progression.style != REGULAR || playState != PLAYING)
        return offsets;

    const auto n = (double) juce::jmax (0, numSamples);
    const auto length = getClockStepLength();
    const auto position = samplePosition;

    if (length > 0.0 && std::isfinite (length))
    {
        const auto startSteps = position / length;
        const auto endSteps = (position + n) / length;

        if (fitsInt (startSteps) && fitsInt (endSteps) && (int) startSteps != (int) endSteps)
        {
            // Only a window longer than one step can hold several boundaries. With length 100,
            // position 250 and 300 samples, k runs from 3 to 5 and gives offsets 50, 150 and 250.
            // A boundary exactly at the window's end is left to the next window, hence the ceil
            // minus one.
            if (n > length)
            {
                // Steps lie at least a sample apart, so these come out strictly ascending.
                const auto last = std::ceil (endSteps) - 1.0;

                for (auto k = std::ceil (startSteps); k <= last && offsets.size() < offsets.capacity(); k += 1.0)
                    offsets.push_back ((int) std::ceil (k * length - position));
            }
            else
            {
                // Here at most one boundary fits: with length 100, position 250 and 80 samples it
                // is step 3, at offset 50.
                const auto boundary = (double) (int) endSteps;
                const auto offset = juce::jlimit (0.0, n, std::ceil (boundary * length - position));

                // An offset equal to n lies on the window's end and belongs to the next window.
                if (offset != n)
                    offsets.push_back ((int) offset);
            }
        }
    }

    // Also reports a step that began less than a sample before this window, or one that onStep
    // still marks, such as the first after restartClock.
    const auto onBoundary = std::abs (std::fmod (position, length)) < 1.0 || onStep;

    if (onBoundary && (offsets.empty() || offsets.front() != 0))
    {
        // Giving up the last offset makes room at the front, so the insertion cannot reallocate.
        if (offsets.size() == offsets.capacity())
            offsets.pop_back();

        offsets.insert (offsets.begin(), 0);
    }

    return offsets;
}

int MidiModule::getPitch (int lane)
{
    // While a transposition is active the lane is ignored, and each lane gets lane 0's interval
    // above the root.
    if (transposeActive)
        return transposePitch (transposeRoot);

    const auto value = getPitchInternal (lane);
    return VantorCommon::quantizeNote (value + playbackInfo.getRootAndOctaveOffset(), playbackInfo.quantizedPitches);
}

int MidiModule::transposePitch (int note)
{
    auto value = getPitchInternal (0);

    if (moduleType == MODIFY && modifyMode == SCALE_DEGREE_OFFSETS)
    {
        // A non-finite value counts as 0, and the limits keep the cast below defined. That cast
        // drops the fraction, so 2.7 degrees become 2.
        const auto limited = std::isfinite (value) ? juce::jlimit (-VantorCommon::maximumPitchMagnitude, VantorCommon::maximumPitchMagnitude, value) : 0.0;
        value = VantorCommon::degreesToSemitones ((juce::int64) limited);
    }

    return VantorCommon::quantizeNote (value + note, playbackInfo.quantizedPitches);
}

void MidiModule::pause()
{
    requestPlayState (PAUSE_REQUESTED);
}

void MidiModule::stop()
{
    requestPlayState (STOP_REQUESTED);
}

void MidiModule::requestPlayState (PlayState requested)
{
    {
        // Only records the request, without ending any note. The scope ends before the voices are
        // visited, and each of them takes its own lock.
        const juce::ScopedLock sl (lock);
        playState = requested;
    }

    if (moduleType == ADDING)
        for (auto* voice : voices)
            if (voice->module != nullptr)
                voice->module->requestPlayState (requested);
}

void MidiModule::restartClock()
{
    const juce::ScopedLock sl (lock);
    resetSequence();
    // With this flag set the first MIDI trigger plays the starting step instead of skipping past
    // it, and onStep makes a playing REGULAR clock list a step at offset 0.
    firstTriggerPending = true;
    samplePosition = 0.0;
    stepCount = 0;
    onStep = true;
}

void MidiModule::prepareVoices()
{
    // Tops the list up, so existing voices survive and a second call adds nothing.
    while (voices.size() < numAddingVoices)
    {
        auto* voice = voices.add (new AddingVoice());
        voice->module = getInstance();
    }
}

void MidiModule::killAllowedNotes()
{
    for (const auto& message : heldInputNotes)
    {
        // The note is built from the original message, so its output note and channel equal the
        // input's and the release matches what was passed through.
        ActiveNote note (message);
        note.relativeGate = 1.0;
        notesToRelease.push_back (note);
    }

    heldInputNotes.clear();
}

//==============================================================================
bool MidiModule::isSteppingStylePermitted (ModulatorProgressionStyle style) const
{
    if (moduleType == ADDING)
        return style == REGULAR;

    return style != STATIC;
}

void MidiModule::addSharedDestinations (juce::Array<Destination>& destinations, bool full, bool listBranching) const
{
    // The numbers are fixed identities, not list positions: they must match the cases in
    // applySharedParameterChange even when some entries are left out.
    if (full && moduleType == GENERATE)
    {
        destinations.add ({0, "Note length"});
        destinations.add ({1, "Velocity"});
    }

    if (progression.style == REGULAR)
        destinations.add ({2, "Sequence speed"});

    if (listBranching && full && moduleType == ADDING)
        destinations.add ({3, "Branching probability"});
}

bool MidiModule::applySharedParameterChange (int destination, float value, bool handleBranching)
{
    switch (destination)
    {
        case 0:
            // A value of 0.5 selects division 11 or 30.005 seconds; the seconds run from 0.01 to
            // 60. The two gate types that wait for an event have no length to set, yet the call
            // still counts as handled.
            if (gateLengthType == SYNCED_LENGTH)
                gateSyncedLength = roundParameter (21.0f * value);
            else if (gateLengthType == SECONDS_LENGTH)
                gateSecondsLength = 59.99 * value + 0.01;
            else if (gateLengthType == RELATIVE_LENGTH)
                gateRelativeLength = value;
            break;

        case 1:
            velocity = value;
            break;

        case 2:
            if (progression.synced)
                progression.divisionIndex = roundParameter (21.0f * value);
            else
                progression.seconds = 59.99 * value + 0.01;
            break;

        case 3:
            // Returning here leaves settingsChanged alone and lets the caller treat index 3 as its
            // own.
            if (!handleBranching)
                return false;

            addingProbability = value;
            break;

        default:
            return false;
    }

    settingsChanged = true;
    return true;
}

int MidiModule::pitchFromParameter (float value, DestinationProduct product) noexcept
{
    // Rounding happens before the subtraction because roundParameter truncates towards zero and
    // would misround negative numbers. A value of 0.75 gives 6 in the narrow range and 12 in the
    // wide one.
    if (product == narrowRangeProduct)
        return roundParameter (24.0f * value) - 12;

    return roundParameter (48.0f * value) - 24;
}
