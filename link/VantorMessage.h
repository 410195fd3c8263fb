// VantorMessage, the link's application message: its kinds and the fields of each.
#pragma once

#include "sequencer/ModulatorManager.h"
#include "sequencer/ModulatorProgression.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

/** The link's application message: the kind, then one member group per kind, of which a
    message uses only the group of its own kind. It travels as the payload of a transport
    message of type `vantorPayload` (see IpcManager). */
struct VantorMessage
{
    enum Kind : int
    {
        modulatorUpdate = 0,
        stateRequest = 1,
        stateReply = 2,
        midi = 3,
        reverse = 4,
        slide = 5,
        scale = 6,
        playback = 7,
        playbackSync = 8,
        parameterRequest = 9,
        parameterReply = 10,
        preset = 11
    };

    struct ModulatorMessage
    {
        ModulatorAddress address = MODULE_CHAIN;
        int linkedModuleType = 0; // modulators only; the handler checks it
        int stateType = 0;        // a sequencer type for address 0, a modulator kind otherwise
        ModulatorProgression progression;
        juce::MemoryBlock stateData;
    };

    struct StateMessage
    {
        int moduleType = 0;
        juce::MemoryBlock moduleState;
        int modulator1Type = 0;
        juce::MemoryBlock modulator1State;
        int modulator2Type = 0;
        juce::MemoryBlock modulator2State;
        int modulator3Type = 0;
        juce::MemoryBlock modulator3State;
        int modulator4Type = 0;
        juce::MemoryBlock modulator4State;
        int looperCount = 0;
    };

    struct ReverseMessage
    {
        enum ReverseMode : int
        {
            followBuffer = 0,
            forwards = 1,
            backwards = 2
        };

        std::array<int, 7> modes{}; // ReverseMode of loopers 1 to 7
    };

    struct SlideMessage
    {
        bool slideFlag = false;
        double slideTime = 0.0; // seconds
    };

    struct ScaleMessage
    {
        bool scaleFlag = false;
        juce::Array<int> pitches; // pitch classes
    };

    struct PlaybackMessage
    {
        enum PlaybackStatus : int
        {
            play = 0,
            pause = 1,
            stop = 2
        };

        PlaybackStatus status = play;
    };

    struct PlaybackSyncMessage
    {
        enum PlaybackSyncType : int
        {
            none = 0,
            playPause = 1,
            playStop = 2
        };

        PlaybackSyncType syncType = playStop;
    };

    /** The kind, then the body of that kind; a kind outside the table is written alone. */
    juce::MemoryBlock toMemoryBlock() const;

    /** Reads one payload. Nothing is returned when the message leaves nothing to act on:
        an unknown kind, a modulator address outside 0 to 4, or a slide time that is not a number. */
    static std::optional<VantorMessage> fromMemoryBlock (const juce::MemoryBlock&);

    Kind kind = modulatorUpdate;
    ModulatorMessage modulatorMessage;
    StateMessage stateMessage;
    juce::MidiBuffer midiBuffer;
    ReverseMessage reverseMessage;
    SlideMessage slideMessage;
    ScaleMessage scaleMessage;
    PlaybackMessage playbackMessage;
    PlaybackSyncMessage playbackSyncMessage;
    juce::String parameterXml;
    juce::String presetName, presetXml;
};
