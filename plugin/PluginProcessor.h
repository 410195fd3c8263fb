#pragma once

#include "editor/Presets.h"
#include "link/CommunicationManager.h"
#include "plugin/Buffer.h"
#include "plugin/EngineStatus.h"
#include "plugin/FileManager.h"
#include "plugin/LevellingCompressor.h"
#include "plugin/Looper.h"
#include "plugin/LooperRead.h"
#include "plugin/MessageThreadHold.h"
#include "plugin/ReservedArray.h"
#include "plugin/ResizingThread.h"
#include "plugin/Take.h"
#include "sequencer/VantorManager.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <optional>

class ResizableComponent;

/** The plug-in object the host creates, one per instance. It owns everything the plug-in has.

    The members below keep a fixed order: construction and teardown follow it, and the editor,
    the panels and the link's handlers reach them directly by name. Each note says who writes the
    member and on which thread ("audio" is the host's audio thread, "message" the message thread,
    "worker" the ResizingThread, "listener" whichever thread changes a parameter). */
class QuillMossAudioProcessor : public juce::AudioProcessor,
                                private juce::AudioProcessorValueTreeState::Listener,
                                public juce::Timer,
                                private Take::Listener
{
public:
    QuillMossAudioProcessor();
    ~QuillMossAudioProcessor() override;

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts show the one program in their program menus and preset browsers, where an empty
    // name is an empty entry.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void reset() override;
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;
    void timerCallback() override;

    /** The parameters in preset form: without the layer and the host triggers, with the three
        transport settings as root attributes. */
    juce::XmlElement getParameterXml();

    /** Applies a preset text. Text that does not parse, or whose root is not the state's, changes
        nothing; a parameter the preset lacks goes to its default. */
    void loadPreset (juce::String name, juce::String xml);

    /** Queues this instance's one check for a newer version on threadPool; the first prepareToPlay
        calls it. Does nothing when versionCheckUrl is empty. */
    void checkForUpdate();

    /** Once a newer version was found, asks for a folder and downloads that version into it.
        Returns at once; downloadStatus reports the progress. */
    void startDownloadingUpdate();

    /** Downloads url into an existing folder on threadPool: what the folder dialog starts. */
    void downloadUpdate (const juce::File& folder, const juce::URL& url);

    /** The version endpoint: the environment variable QUILLMOSS_UPDATE_URL when it is set (an
        empty value turns the check off, for machines without network and for tests), else the
        maker's web service. */
    static juce::String getVersionCheckAddress();

    //==============================================================================
    // Audio file import: a file becomes the only layer, decoded and fitted on the worker.

    /** Shows an open dialog and imports the chosen file; ignored while a file loads. */
    void openFileChooser();

    /** Queues the import of an audio file and returns at once; ignored while a file loads. The
        flag has no effect. */
    void loadFile (juce::File file, bool);

    /** The import of a queued file, run by the worker with the reader it opened for the file
        (null when no registered format reads it). The worker deletes the reader afterwards. */
    void loadFile (juce::AudioFormatReader* reader);

    /** The compressor settings of the recording path, which a loaded file is levelled with too. */
    static void setRecordingCharacter (LevellingCompressor&);

    /** The most samples per channel a layer of numChannels may hold: the host state block carries
        the layers, and hosts pass its size as an int. */
    static juce::int64 maximumLayerSamples (int numChannels);

    //==============================================================================
    // The engine's operations. Called off the audio thread they take the engine lock themselves;
    // the editor, the link and the worker reach them directly.

    /** Begins a first take or an overdub, or refuses silently. */
    /** How a take comes to begin: asked now, or served once what it waited for is there, with a
        pause met while it waited or not. What refuses a take (the lockout after a pause or a
        clear, a clear's fade, the first block) refuses it when it is asked; one that waited was
        accepted then. */
    enum class TakeStart
    {
        asked,
        waited,
        waitedThroughAPause,
        /** A Classic take going on into its next pass: the same take, accepted when it was asked. */
        nextPass
    };

    void startRecording (TakeStart = TakeStart::asked);
    /** Ends the take, storing it as the newest layer. */
    void stopRecording();
    /** A transport transition: fades, spawning, hold, lockout, and the host's trigger mirrors. */
    void updatePlaybackStatus (PlaybackStatus status, bool force);
    /** Flips the orientation of every layer on request and writes the reversed parameter. */
    void toggleReversePlayback();
    /** Off the audio thread, with no engine lock held: gives every layer the orientation last
        asked for (askForOrientation) and switches to it; false when there was nothing to turn. */
    bool prepareForReversePlayback();
    /** The engine's own write of a host parameter, asked on any thread and made by the worker
        (makePendingHostWrites), outside every lock a reaction runs under. */
    void queueParameterChange (juce::RangedAudioParameter*, float normalisedValue);
    void makePendingHostWrites();

    /** Empties the layers, the loopers and the content. */
    void clearCurrentFile();
    void calculateAllBufferVolumes (bool onlyMissing);
    void updateBufferVolumeIfNecessary (int samplesJustWritten);

    int calculateBufferSizeSamples() const;
    int calculateLooperSizeSamples (double ratio, int bufferLength);
    int quantizeSemitone (int semitone);
    void bufferLengthUpdated (bool = false);
    void updatePlaybackRatio();
    void lowpassFrequencyUpdated();
    void highpassFrequencyUpdated();
    void blurChanged();
    void wowSpeedUpdated();
    void motionModeChanged();
    void lfoSpeedUpdated();
    void holdTimeUpdated();
    /** The layer parameter's reaction: the layer it names is taken now, or once the take that
        runs or waits is over (Take). */
    void updateLayerBufferIndex();
    /** Takes the layer the layer parameter names among the layers there are. */
    void applyLayerChoice();
    /** Takes the layer the player chose while the take ran or waited, wherever the take's end
        left it among the layers, and has the parameter name it there. */
    void applyLayerChosenDuringTheTake();
    /** Has the layer parameter name the layer selected, where it names another. */
    void nameTheSelectedLayer();
    int layerTheParameterNames() const;
    /** The place the layer parameter names among so many layers, 0 the newest. */
    int placeTheParameterNames (int count) const;
    /** The layer the layer parameter names among the layers as the take leaves them: an overdub
        stopped early among them already, whether or not the worker has stored it yet. */
    const Buffer* layerTheParameterNamesAsTheTakeEnds() const;
    void motionStartEndUpdated();
    /** The reversed parameter's reaction: asks for the orientation it names (askForOrientation). */
    void reversedChanged (float newValue);

    /** A new buffer holding 'buffer' converted from sourceSampleRate to the current rate; the
        caller owns it. */
    juce::AudioBuffer<float>* resampleBuffer (double sourceSampleRate, juce::AudioBuffer<float>* buffer);

    Looper* spawnLooper (int looperIndex);
    Looper* spawnNextLooper (Looper* predecessor);
    double getMotionPosition();
    void updateIndividualPlaybackRatios();

    /** The link lock, then bufferLock: what the audio thread holds while it reads or changes
        engine state. Other threads hold it only for short changes. */
    struct EngineLock
    {
        explicit EngineLock (QuillMossAudioProcessor& p)
            : link (p.linkLock())
            , buffers (p.bufferLock)
        {
        }

        const juce::ScopedLock link;
        const juce::ScopedLock buffers;
    };

    /** Where the raw part of the host state block begins; the XML text always ends before it. */
    static constexpr int stateBinaryOffset = 4000;
    /** The most layers the settings menu lets the user keep. */
    static constexpr int maximumLayerCount = 10;

    /** Parks the message thread from the start of the destructor until every member is gone:
        declared first, it is the last member to go. */
    MessageThreadHold teardownHold;

    //==============================================================================
    // Notification flags for the editor, which redraws and clears them.
    std::atomic<bool> fileLoading{false};             // worker: an import runs
    std::atomic<bool> layersChanged{false};           // audio, worker, listener
    std::atomic<bool> recordBufferChanged{false};     // audio, worker
    std::atomic<bool> selectedLayerChanged{false};    // listener
    std::atomic<bool> linkDisconnectedPending{false}; // link threads
    std::atomic<bool> linkConnectedPending{false};    // link threads

    // Host context. The values before the first prepareToPlay only keep early readers sane.
    std::atomic<double> currentSampleRate{44100.0}; // prepareToPlay; the editor reads it for its size texts
    std::atomic<int> currentBlockSize{512};         // prepareToPlay, audio
    std::atomic<double> hostBpm{120.0};             // audio: last tempo the host reported
    std::atomic<bool> hostBpmKnown{false};          // audio

    // Recording and playback state.
    std::atomic<BufferContent> bufferContent{BufferContent::empty};              // audio, worker, state reader
    std::atomic<bool> recordBufferAllocating{false};                             // worker
    /** The take: its phase, its requests and what its writing keeps. Moved by the audio thread,
        or by others under the engine lock; requested by any thread. */
    Take take{*this};
    // The layer the player chose while a take ran or waited, as the layers stood then: the take's
    // end may add one, let the oldest go or drop the newer ones, and the choice stays with the
    // layer, not its place. Compared with the layers, never read. The engine lock.
    const Buffer* layerChosenDuringTake = nullptr;
    // The layer parameter's write being heard is a state's or a preset's: it names a place (the
    // newest, mostly), not a layer the player picked. The engine lock.
    bool layerWrittenByAState = false;
    // What was written of the layer parameter while the take ran or waited is the engine's own
    // only: no choice, and the parameter is to follow the take's end. The engine lock.
    bool layerWrittenDuringTakeIsTheEngines = false;
    int recordPosition = 0;                                                      // audio
    /** Samples of what a take kept while it waited that each block writes besides its own input,
        per sample of its own: the take catches up with what is played at this many times real
        time, and no block writes more than this many of its lengths besides its own. Set before
        the first block. */
    int catchUpPace = 15;
    /** Samples the running take kept while it waited and has still to write. */
    int keptInputBehindTheTake() const noexcept { return catchingUp ? heldInputLength : 0; }
    float duckingGain = 1.0f;                                                    // audio
    juce::AudioBuffer<float> recordChunkBuffer;                                  // prepareToPlay, audio
    juce::String overdubModeText;                                                // audio, at overdub start
    float feedbackDepth = 50.0f;                                                 // audio, at overdub start
    float sustainRatio = 3.0f;                                                   // audio, at overdub start

    /** The overdubbing mode and depths as they read when a start that waits was asked: the take
        it will be is the one the player asked for, however long the worker keeps it waiting. */
    struct OverdubAsked
    {
        juce::String mode;
        float feedbackDepth = 50.0f, duckingDepth = 0.0f;
        int start = 0; // which start it was, as Take counts the starts held
        bool kept = false;
    };

    OverdubAsked overdubAsked; // audio, or another thread holding the engine lock
    OverdubAsked overdubTaken;     // audio: what the running overdub took
    OverdubAsked overdubInherited; // audio: what the take that follows one ended within what it kept takes
    int overdubSourceLayer = 0;                                                  // audio
    bool discardNewerLayers = false;                                             // audio
    ReservedArray<float, 16> recentChunkLevels;                                  // audio; never reallocates
    float peakChunkLevel = 0.0f;                                                 // audio
    std::atomic<float> inputLevel{0.0f};                                         // audio; the editor shows it
    std::unique_ptr<ResizingThread> resizingThread;                              // first prepareToPlay
    std::atomic<PlaybackStatus> playbackStatus{PlaybackStatus::cleared};         // audio, import callback
    bool hostPlaying = false;                                                    // audio
    std::atomic<bool> buffersReversed{false};                                    // audio, listener
    /** The orientation the layers were last asked for: decided under the engine lock when asked,
        on any thread; the turn (prepareForReversePlayback) follows on the worker. While it differs
        from buffersReversed a take asked waits for the turn. */
    std::atomic<bool> layersAskedReversed{false};                                // engine lock
    std::atomic<bool> reversePreparing{false};                                   // audio, worker
    /** The playing loopers, in spawn order. They live in the processor's pool, so the list
        holds pointers and keeps its storage: changing it never allocates. */
    ReservedArray<Looper*, LooperPool::capacity> loopers; // engine lock, and looperLock for the editor
    /** The layers, newest first; the processor owns them. The list keeps its storage. */
    ReservedArray<Buffer*, maximumLayerCount + 6> layers; // engine lock
    std::atomic<int> selectedLayer{0};                    // listener
    std::unique_ptr<Buffer> recordBuffer;                 // audio, worker; guarded by bufferLock
    std::unique_ptr<Buffer> spareRecordBuffer;            // audio, worker; guarded by bufferLock
    /** Record buffers of the layers' length made ahead for the spare (readySparesWanted): takes
        that follow one another faster than the worker makes storage, as after a wait when the
        next take begins with what was kept for it, each find theirs made. */
    std::array<std::unique_ptr<Buffer>, 128> readySpares; // worker fills, audio takes; guarded by bufferLock
    int readySpareCount = 0;                              // guarded by bufferLock
    std::atomic<int> bufferLengthSamples{0};              // audio, worker, state reader

    //==============================================================================
    // Names, set once here and never changed: parameters are named and choices compared only
    // through these.
    const juce::String paramIdProperty{"paramId"};

    const juce::String classicRecordingText{"Classic recording"};
    const juce::String autoRecordingText{"Auto recording"};
    const juce::String fileImportText{"File import"};
    const juce::String noOverdubText{"None"};
    const juce::String sustainText{"Sustain"};
    const juce::String feedbackText{"Feedback"};
    const juce::String wanderText{"Wander"};
    const juce::String forwardText{"Forward"};
    const juce::String backwardText{"Backward"};
    const juce::String pingPongText{"Ping-pong"};
    const juce::String mouseClickText{"Mouse click"};
    const juce::String externalText{"External"};
    const juce::String randomSkipText{"Random skip"};
    const juce::String randomVolumeText{"Random volume"};
    const juce::String noQuantizationText{"None"};
    const juce::String octavesText{"Octaves"};
    const juce::String octavesAndFifthsText{"Octaves and fifths"};

    const juce::String externalRecordId{"externalRecord"};
    const juce::String externalPlayId{"externalPlay"};
    const juce::String externalClearId{"externalClear"};
    const juce::String recordingModeId{"recordingMode"};
    const juce::String overdubbingModeId{"overdubbingMode"};
    const juce::String duckingOverdubDepthId{"duckingOverdubDepth"};
    const juce::String fixedFeedbackOverdubDepthId{"fixedFeedbackOverdubDepth"};
    const juce::String thresholdVolumeId{"thresholdVolume"};
    const juce::String holdTimeId{"holdTime"};
    const juce::String fadeTimeId{"fadeTime"};
    const juce::String clockedBufferLengthId{"clockedBufferLength"};
    const juce::String bufferLengthSecondsId{"bufferLengthSeconds"};
    const juce::String bufferLengthSyncedId{"bufferLengthSynced"};
    const juce::String layerId{"layer"};
    const juce::String motionModeId{"motionMode"};
    const juce::String wowSpeedId{"wowSpeed"};
    const juce::String clockedLfoSpeedId{"clockedLfoSpeed"};
    const juce::String lfoUnsyncedSpeedId{"lfoUnsyncedSpeed"};
    const juce::String lfoSyncedSpeedId{"lfoSyncedSpeed"};
    const juce::String clockedLooperSizeId{"clockedLooperSize"};
    const juce::String motionStartId{"motionStart"};
    const juce::String motionEndId{"motionEnd"};
    const juce::String externalMotionId{"externalMotion"};
    const juce::String looperSizeId{"looperSize"};
    const juce::String looperSizeSyncedId{"looperSizeSynced"};
    const juce::String crossfadeAmountId{"crossfadeAmount"};
    const juce::String looperNumId{"looperNum"};
    const juce::String spreadId{"spread"};
    const juce::String randomTypeId{"randomType"};
    const juce::String randomSkipId{"randomSkip"};
    const juce::String randomVolumeId{"randomVolume"};
    const juce::String driftId{"drift"};
    const juce::String semitoneId{"semitone"};
    const juce::String reversedId{"reversed"};
    const juce::String highpassFrequencyId{"highpassFrequency"};
    const juce::String lowpassFrequencyId{"lowpassFrequency"};
    /** The highest low-pass frequency: the end and the default of lowpassFrequency. */
    const float lowpassCeiling = 15000.0f;
    const juce::String quantizationId{"quantization"};
    const juce::String dryVolumeId{"dryVolume"};
    const juce::String wetVolumeId{"wetVolume"};

    /** The bufferLengthSynced choices, in choice order. */
    const juce::StringArray bufferLengthTexts{
        "One beat (quarter note)", "Two beats (half note)", "Three beats (dotted half note)",
        "One bar (whole note)", "Five beats", "Six beats", "Seven beats", "Two bars", "Three bars",
        "Four bars", "Five bars", "Six bars", "Seven bars", "Eight bars", "Twelve bars", "Sixteen bars"};

    /** The looperSizeSynced choices from the longest to the shortest: the reverse of choice order. */
    const juce::StringArray looperSizeTexts{
        "Whole note (1 bar)", "Dotted half note (3/4 bar)", "Half note (1/2 bar)",
        "Triplet half note (1/3 bar)", "Dotted quarter note (3/8 bar)", "Quarter note (1/4 bar)",
        "Triplet quarter note (1/6 bar)", "Dotted eighth note (3/16 bar)", "Eighth note (1/8 bar)",
        "Triplet eighth note (1/12 bar)", "Dotted sixteenth note (3/32 bar)", "Sixteenth note (1/16 bar)",
        "Triplet sixteenth note (1/24 bar)", "Thirty-second note (1/32 bar)", "Sixty-fourth note (1/64 bar)"};

    /** The lfoSyncedSpeed choices: the synced buffer lengths and one longer time. */
    const juce::StringArray lfoSpeedTexts{[this]
                                          {
                                              auto texts = bufferLengthTexts;
                                              texts.add ("Thirty two bars");
                                              return texts;
                                          }()};

    //==============================================================================
    // Parameter access and per-parameter state. The pointers are set once at the end of
    // construction; a ...Value points at a float parameter's value in its own units.
    juce::AudioParameterBool* externalRecordParam = nullptr;
    /** The thread writing the record trigger to mirror the take, while it does. The take may
        have ended since the mirror looked: that late write is not the host asking for a take. */
    std::atomic<juce::Thread::ThreadID> recordMirrorWriter{nullptr};
    /** The trigger value the mirror's last write replaced (0 or 1), until a write of the host's
        is heard; -1 with none. A host's write the mirror landed on before it was heard reads as
        the mirror's value, and is the host's all the same. */
    std::atomic<int> recordMirrorReplaced{-1};
    juce::AudioParameterBool* externalPlayParam = nullptr;
    std::atomic<bool> playPauseToggleRequested{false}; // listener, message; served by audio
    /** The thread writing the play and clear triggers to mirror the transport, while it does. The
        transport may have moved on since the mirror looked: that late write is not the host
        asking to play, pause or clear. */
    std::atomic<juce::Thread::ThreadID> transportMirrorWriter{nullptr};
    juce::AudioParameterBool* externalClearParam = nullptr;
    std::atomic<bool> clearRequested{false};  // listener, message; served by audio
    std::atomic<bool> restoredClearOn{false}; // state reader; served by audio
    juce::AudioParameterChoice* recordingModeParam = nullptr;
    juce::AudioParameterChoice* overdubbingModeParam = nullptr;
    std::atomic<float>* duckingOverdubDepthValue = nullptr;
    std::atomic<float>* fixedFeedbackOverdubDepthValue = nullptr;
    std::atomic<float>* thresholdVolumeValue = nullptr;
    std::atomic<float>* holdTimeValue = nullptr;
    std::atomic<bool> holdInfinite{true};    // listener: the hold time starts at its maximum
    std::atomic<juce::int64> holdSamples{0}; // listener
    juce::int64 holdCounter = 0;             // audio
    std::atomic<juce::int64> fadePosition{0}; // audio; the editor reads it
    std::atomic<float>* fadeTimeValue = nullptr;
    std::atomic<int> fadeLength{0}; // prepareToPlay, audio
    std::atomic<float>* layerValue = nullptr;
    juce::RangedAudioParameter* layerParam = nullptr;
    juce::AudioParameterBool* clockedBufferLengthParam = nullptr;
    std::atomic<float>* bufferLengthSecondsValue = nullptr;
    juce::AudioParameterChoice* bufferLengthSyncedParam = nullptr;
    std::atomic<bool> bufferLengthChangePending{false}; // listener; cleared by the debounce timer
    /** Set while a restore that sizes the record buffer itself runs: the buffer length's
        reactions leave the buffer alone, and takes wait as they wait for the worker's jobs. */
    std::atomic<bool> restoreSizesRecordBuffer{false}; // state reader
    juce::AudioParameterChoice* motionModeParam = nullptr;
    std::atomic<float>* wowSpeedValue = nullptr;
    juce::AudioParameterBool* clockedLfoSpeedParam = nullptr;
    std::atomic<float>* lfoUnsyncedSpeedValue = nullptr;
    juce::AudioParameterChoice* lfoSyncedSpeedParam = nullptr;
    juce::AudioParameterBool* clockedLooperSizeParam = nullptr;
    std::atomic<float>* motionStartValue = nullptr;
    std::atomic<float>* motionEndValue = nullptr;
    std::atomic<double> motionRangeStart{0.0}; // listener
    std::atomic<double> motionRangeEnd{1.0};   // listener
    std::atomic<float>* externalMotionValue = nullptr;
    std::atomic<float>* looperSizeValue = nullptr;
    /** The range of looperSize, which the file import uses too. */
    const juce::NormalisableRange<float> looperSizeRange{0.1f, 100.0f, 0.1f, 0.5f, false};
    juce::AudioParameterChoice* looperSizeSyncedParam = nullptr;
    std::atomic<float> savedDrift{0.25f}; // listener
    std::atomic<float>* crossfadeAmountValue = nullptr;
    juce::AudioParameterChoice* randomTypeParam = nullptr;
    std::atomic<float>* randomSkipValue = nullptr;
    std::atomic<float>* randomVolumeValue = nullptr;
    std::atomic<float>* looperNumValue = nullptr;
    std::atomic<float>* spreadValue = nullptr;
    std::atomic<float>* driftValue = nullptr;
    juce::AudioParameterInt* semitoneParam = nullptr;
    std::atomic<int> quantizedSemitone{0}; // listener, audio
    juce::AudioParameterChoice* quantizationParam = nullptr;
    juce::AudioParameterBool* reversedParam = nullptr;
    std::atomic<float>* highpassFrequencyValue = nullptr;
    std::atomic<float>* lowpassFrequencyValue = nullptr;
    std::atomic<float>* dryVolumeValue = nullptr;
    std::atomic<float>* wetVolumeValue = nullptr;

    //==============================================================================
    // Settings: the settings menu writes them on the message thread, the state reader restores
    // them. The keys name them in the state block and in presets.
    bool tooltipsEnabled = true; // message; then the settings file
    const juce::String maximumBufferCountKey{"maximumBufferCount"};
    std::atomic<int> maximumBufferCount{5};
    const juce::String startRecordingOnTransportStartKey{"startRecordingOnTransportStart"};
    std::atomic<bool> startRecordingOnTransportStart{true};
    const juce::String playPauseOnTransportKey{"playPauseOnTransport"};
    std::atomic<bool> playPauseOnTransport{true};
    const juce::String instantPlaybackKey{"instantPlayback"};
    std::atomic<bool> instantPlayback{true};
    const juce::String vantorIdKey{"vantorId"};
    /** The rate of the layers, kept in the state block beside them: layers restored at another
        rate are resampled, as they are when the host changes its rate. */
    const juce::String layerSampleRateKey{"layerSampleRate"};
    std::atomic<double> restoredLayerRate{0.0}; // state reader: rate of layers restored before the first prepareToPlay, 0 if unknown

    //==============================================================================
    // Movement state: the listener derives the period and direction, the audio thread walks.
    std::atomic<double> wanderPosition{0.5}; // audio; the editor reads it through getMotionPosition
    double wanderMinimum = 0.0;
    double wanderMaximum = 1.0;
    double wanderStep = 0.01;
    std::atomic<int> wanderInterval{1};  // prepareToPlay, listener
    int wanderCounter = 0;               // audio
    juce::Random motionRandom;           // audio
    double lfoPhase = 0.0;               // listener
    std::atomic<int> motionCounter{0};   // audio, listener
    std::atomic<int> motionPeriod{1};    // prepareToPlay, listener
    std::atomic<int> motionDirection{0}; // listener

    //==============================================================================
    // Locks and lifecycle flags. All locks are re-entrant.
    juce::CriticalSection looperLock;        // guards loopers
    std::atomic<bool> prepared{false};       // prepareToPlay; the main view waits for it
    std::atomic<bool> restoringState{false}; // state reader, preset loader, prepareToPlay: under stateApplicationLock
    /** A session's state is being applied: the restore, not its recording mode, meets the take. */
    std::atomic<bool> restoringSession{false}; // state reader: under stateApplicationLock
    /** The thread applying a state or a preset, while it does: its writes of the triggers are not
        the host asking, and another thread's are. */
    std::atomic<juce::Thread::ThreadID> stateApplier{nullptr}; // under stateApplicationLock
    /** Held while a restore, a preset or the first prepareToPlay applies parameters: they take
        turns, and the reactions each of them holds off come back when it ends. */
    juce::CriticalSection stateApplicationLock;
    double windowScale = 1.0;                  // message; then the settings file
    juce::CriticalSection bufferLock;          // guards layers and the record buffers
    juce::CriticalSection recordBufferLock;    // guards reallocation of the record buffer
    juce::CriticalSection parameterChangeLock; // held around programmatic parameter changes
    int volumeSegmentCount = 56;
    std::atomic<bool> processBlockCalled{false}; // audio

    ResizableComponent* resizableComponent = nullptr; // message: the open main view, if any

    //==============================================================================
    // Parameter state. valueTreeState only takes undoManager's address while it is built.
    const juce::Identifier stateType{"TLAQuillmoss"};
    juce::AudioProcessorValueTreeState valueTreeState;
    juce::UndoManager undoManager;

    /** The preset model; it keeps the address of fileManager, which is declared later. */
    Presets presets;

    //==============================================================================
    // Update check and download; the jobs run on threadPool and write only what is declared
    // before it, which outlives it.
    std::atomic<bool> updateAvailable{false};                         // pool
    juce::URL macDownloadUrl;                                         // pool
    juce::URL windowsDownloadUrl;                                     // pool
    juce::File downloadFolder;                                        // message
    std::atomic<DownloadStatus> downloadStatus{DownloadStatus::idle}; // pool, message
    const juce::String versionCheckUrl{getVersionCheckAddress()};
    const juce::String versionKey{"version"};
    const juce::String macUrlKey{"macos_url"};
    const juce::String windowsUrlKey{"windows_url"};
    JobPool threadPool{"Quillmoss update", 1};

    //==============================================================================
    // Files.
    std::atomic<double> mouseClickPosition{0.5};    // message
    std::unique_ptr<juce::FileChooser> fileChooser; // message
    juce::AudioFormatManager formatManager;         // filled by the constructor

    //==============================================================================
    // Block processing.
    using WetChain = juce::dsp::ProcessorChain<juce::dsp::Chorus<float>,
                                               juce::dsp::Reverb,
                                               juce::dsp::StateVariableTPTFilter<float>,
                                               juce::dsp::StateVariableTPTFilter<float>,
                                               juce::dsp::Gain<float>>;

    std::atomic<bool> awaitingFirstBlock{false};                                      // prepareToPlay; cleared by audio
    int recordLockoutSamples = 0;                                                     // audio
    juce::AudioBuffer<float> wetBuffer;                                               // prepareToPlay, audio
    bool wetFadeInPending = false;                                                    // audio
    bool wetPathMaySleep = true;                                                      // set before the first block; tests run the full chain
    bool outputCompressorMayRest = true;                                              // set before the first block; tests run it throughout
    bool outputCompressorResting = false;                                             // audio: its input and its envelope stay below its threshold
    bool wetPathAsleep = false;                                                       // audio: loopers silent, effect tails below audibility
    int lastBlockLength = 0;                                                          // prepareToPlay, audio
    juce::AudioBuffer<float> lowBandBuffer;                                           // prepareToPlay, audio
    juce::AudioBuffer<float> inputLevelWindow;                                        // prepareToPlay, audio
    juce::dsp::Gain<float> dryGain;                                                   // prepareToPlay, audio
    WetChain wetChain;                                                                // prepareToPlay, audio
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> reverbWetSmoother; // listener sets targets
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> highpassSmoother;   // listener sets targets
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> lowpassSmoother;    // listener sets targets
    double filterSmoothingSeconds = 0.5;
    juce::dsp::LinkwitzRileyFilter<float> crossoverHighPass;                               // prepareToPlay, audio
    juce::dsp::LinkwitzRileyFilter<float> crossoverLowPass;                                // prepareToPlay, audio
    juce::dsp::Compressor<float> outputCompressor;                                         // prepareToPlay, audio
    LevellingCompressor recordCompressor;                                                  // audio, worker (import)
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> recordThresholdSmoother; // audio
    double recordThresholdRampSeconds = 0.1;
    juce::LinearInterpolator resampleInterpolator; // message (resampling on a sample-rate change)
    /** Ratio for s semitones up, rounded to six decimals. */
    const double semitoneRatiosUp[25]{1.0, 1.059463, 1.122462, 1.189207, 1.259921, 1.33484, 1.414214,
                                      1.498307, 1.587401, 1.681793, 1.781797, 1.887749, 2.0, 2.118926,
                                      2.244924, 2.378414, 2.519842, 2.66968, 2.828428, 2.996614, 3.174802,
                                      3.363586, 3.563594, 3.775498, 4.0};
    /** Ratio for s semitones down: the reciprocal of the same entry going up. */
    double semitoneRatiosDown[25];
    std::atomic<double> playbackRatio{1.0};      // audio, listener
    std::atomic<bool> pitchUpdatePending{false}; // listener; served by audio
    bool sequencerPitchActive = false;           // audio
    juce::Random looperRandom;                   // audio

    //==============================================================================
    FileManager fileManager;
    CommunicationManager communicationManager;
    VantorManager vantorManager;

    /** This instance's link id, drawn at construction and kept in the state block. */
    std::atomic<int> vantorId{0};
    std::atomic<bool> linkConnected{false}; // audio: the current block runs linked

private:
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void lookUpParameters();
    void parameterChanged (const juce::String&, float) override;

    //==============================================================================
    // Engine plumbing.

    enum class BufferSlot
    {
        record,
        spare
    };

    struct TransportChange
    {
        bool transportChanged = false;
        bool tempoChanged = false;
        bool hostStarted = false;
    };

    struct BlockGains
    {
        float start = 1.0f;
        float end = 1.0f;
    };

    enum WetChainIndex
    {
        chorusIndex,
        reverbIndex,
        highPassIndex,
        lowPassIndex,
        wetGainIndex
    };

    // Parameter reactions
    void recordingModeChanged();
    void clockedLooperSizeChanged();
    void stepWander();
    int samplesPerBar (double ratio) const;
    int samplesPerBarAt (double bpm, double ratio) const;
    int reservedRecordSamples() const;
    void fitRecordBufferToTakeLength();
    double ratioForSemitones (int semitones) const;
    void setParameterThroughHost (juce::RangedAudioParameter*, float normalisedValue);
    /** Writes a parameter through the host on this thread, which must not be inside a block. */
    void writeParameterNow (juce::RangedAudioParameter*, float normalisedValue);
    void queueParameterJob (ResizingThread::Job job);

    /** The worker's jobs that matter once (ResizingThread::allocateBuffersOnce, changeParameterOnce),
        in the order a pass serves them. */
    enum CoalescedJob
    {
        recordStorageJob,
        spareStorageJob,
        bufferLengthStorageJob,
        hostWritesJob,
        recordMirrorJob,
        transportMirrorJob,
        orientationJob,
        takeStorageJob,
        levelProfileJob,
        storageTouchJob,
        keptInputStorageJob,
        readySparesJob
    };

    void queueMirrorJob (CoalescedJob, ResizingThread::Job job);
    /** With the engine lock held, on any thread: decides what a reversal does, there and then.
        Refused during a first take, an import, or a first take's start waiting; otherwise it
        abandons a running overdub and calls off a waiting start, and the layers are to be
        turned: the worker turns them, and a take asked meanwhile waits for it. */
    void askForOrientation (bool reversed);
    /** With the engine lock held: a reversal refused while a first take ran or a file loaded is
        asked again once either is over. */
    void askForOrientationTheParameterNames();
    /** Whether a reversal decided is still to be turned. */
    bool reversalOwed() const { return layersAskedReversed.load() != buffersReversed.load(); }
    void queueOrientationTurn();
    void takeShowsOtherwise() override;
    /** The overdubbing mode an overdub starting now takes: the one a new recording mode chose,
        still to be written through the host, or the parameter's. */
    juce::String overdubbingModeToTake() const;
    static float normalisedChoice (juce::AudioParameterChoice*, const juce::String& text);
    static bool choiceIs (juce::AudioParameterChoice*, const juce::String& text);
    void queueRecordBufferAllocation();
    void sizeEmptyRecordBuffer();

    // Lifecycle
    void prepareForTheFirstTime (double sampleRate, int samplesPerBlock);
    void prepareAgain (double sampleRate, int samplesPerBlock);
    void sizeBlockBuffers (double sampleRate, int blockLength);
    void prepareEffects (const juce::dsp::ProcessSpec&);
    void resetEffects (double sampleRate);
    void startWorker();
    void takeOrientationFromParameter();
    void installFreshRecordBuffer (int length);
    void resampleLayers (double previousRate, double newRate);
    void rescaleLooper (Looper&, double ratio, int length);
    void connectLink();
    /** Fills the link's handler slots, which apply the companion program's messages to the
        sequencer and the processor; connectLink calls it before the role is set and the pipe made. */
    void installLinkHandlers();

    // Recording
    /** With the engine lock held: tells the take of an event, which decides what becomes of it in
        every phase (Take), and carries out the engine's part of the outcome but for storing an
        overdub stopped early whole, which each caller leaves to a thread that may do long work. */
    Take::Outcome meetTake (Take::Event);
    /** What the take put off until it is over (a layer chosen, a reversal refused), once it is. */
    void takeUpWhatTheTakePutOff();
    /** A parameter written, with the value written, on the writer's thread. */
    void parameterWritten (int parameterIndex, float newValue);
    /** The start must wait: for the record buffer's storage, or for the layers to be turned. */
    void holdTheStart();
    /** Once for each start that comes to wait: what its overdub takes from the parameters. */
    void keepWhatTheOverdubAskedFor();
    /** The lockout after a pause, a clear's fade or the first block: a take asked now is refused. */
    bool startRefusedWhenAsked() const;
    /** Something a start waits for is not there yet: the record buffer settling, a turn owed. */
    bool startHeldBack() const;
    /** On the audio thread, when a start has just come to wait: keeps the input from the take's
        ask (in Auto recording its pre-roll) on, for the take to begin with. */
    void keepInputFromThePreRoll();
    void keepInputForTheWaitingStart (const juce::AudioBuffer<float>&, int numSamples);
    /** Puts a block's input after what is kept, wherever the front of it stands now. */
    void appendToKeptInput (const juce::AudioBuffer<float>&, int numSamples);
    /** Writes up to count samples from the front of what the running take kept, in the order
        they were played, up to the take's end, should it come. */
    void writeKeptInput (int count, bool overdub);
    /** Once the running take has reached its end within what it kept: what follows is the next
        take's, as the blocks that brought it would have made it, or let go. */
    void keepWhatFollowsTheTakesEnd();
    /** The Auto take that follows one ended within what it kept, from its onset there. */
    void beginTheTakeWhatWasKeptFollowsWith();
    /** Where the kept input's absolute sample lies in the ring. */
    int keptRingIndex (int sample) const;
    /** The first sample still kept in the ring, whether written already or not. */
    int oldestKeptSample() const;
    /** Moves the front of what is kept to the absolute sample given, back or forth. */
    void moveKeptFrontTo (int sample);
    /** Of the kept blocks from the index given on, the first after which the input level window
        stood above the threshold; -1 for none. */
    int firstKeptBlockEndHeardLoud (int first, float threshold) const;
    /** Where a take started by the level after the kept block that ended there began. */
    int keptPreRollStart (int end, float threshold) const;
    /** All that the running take kept, written now: what comes next ends it, or reaches its end. */
    void writeAllKeptInput (bool overdub);
    void forgetKeptInput();
    /** The ring's length for the longest take the layers and the parameters ask for now. */
    int keptInputCapacityWanted() const;
    /** Has the worker make the ring anew where the longest take no longer fits it, or fits it
        with room to spare; swapped in once nothing is kept. */
    void queueKeptInputStorage();
    /** How many ready spares layers of this length want besides the spare: enough for the takes
        the input kept for a start that waits can hold beyond the one running. None for layers of
        heldInputSeconds or longer. */
    int readySparesWanted (int length) const;
    void queueReadySpares();
    void makeReadySpares();
    /** After the spare became the record buffer: the next ready spare of the layers' length is
        the spare now. With the engine lock held; allocates nothing. */
    void takeReadySpare();
    /** A take that begins after a stop met its waiting start: what was played up to the stop is
        written, and the take meets the stop there, as it would have begun at once. */
    void stopTheTakeWhereItWasStopped();
    /** Whether the take that follows the one running would find its record buffer made. */
    bool storageMadeForTheNextTake() const;
    /** Where in the input level window a take starting now begins. */
    int preRollStart() const;
    bool recordBufferSettling() const;
    void startFirstTake();
    bool startOverdub (bool pausedWhileWaiting);
    void writePreRoll (bool overdub);
    int findPreRollStart (float threshold) const;
    void resetRecordCompressor();
    void stopOverdub();
    void stopFirstTake (bool stoppedEarly);
    bool takeStoppedEarly() const;
    bool fillsUnrecordedRest() const;
    bool fillsUnrecordedRestFirst();
    /** Makes up to maximumSamples more of an overdub's unrecorded rest; true once it is whole. */
    bool makeUnrecordedRest (int maximumSamples);
    void continueFillingUnrecordedRest (int numSamples);
    /** Off the audio thread, with no engine lock held: stores an overdub stopped early, whole.
        Waits for nothing when there is none. */
    void storeOverdubStoppedEarly();
    /** The engine lock, taken once no overdub stopped early waits for its rest. */
    std::unique_ptr<EngineLock> lockWithOverdubStored();
    void queueRecordMirror();
    bool recordingModeHeldByImport() const;
    void shortenTake();
    /** Fades a first take's last 10 ms out, towards the sample it ended at. */
    void fadeOutTheTakesEnd (juce::AudioBuffer<float>&, int end);
    void compactTakeStorage();
    float segmentLevel (const juce::AudioBuffer<float>&, int start, int length, bool averageByProcessor) const;
    void calculateBufferVolumes (Buffer&, int length, bool onlyMissing) const;
    void measureLevelProfiles (bool onlyMissing);
    /** Returns how much of the input the take took: all of it, unless it reached its end. */
    int writeTake (const juce::AudioBuffer<float>& input, int numSamples, bool overdub);
    /** A running take's input: the block's own, after what the take kept while it waited, if it
        is still behind. */
    void writeTakeInput (const juce::AudioBuffer<float>& input, int numSamples, bool overdub);
    /** How many more samples the take takes before its end: its head's way to the layer's end,
        less what waits in the chunk. */
    int samplesLeftInTheTake (bool overdub) const;
    float chunkLevel (int fill) const;
    void noteChunkLevel (float level, int historyLength);
    void compressChunk (int fill);
    void addChunkInto (juce::AudioBuffer<float>&, int start, int length);
    void writeFirstTakeChunk (bool reachedEnd);
    void extendForwardProfile();
    void writeOverdubChunk();
    void carryOverSourceLayer (juce::AudioBuffer<float>& audio, int start, int count);

    // Sample memory
    Buffer* takeEmptyBuffer();
    void retireBuffer (Buffer*);
    void serviceWorkerPass();
    void wakeWorker() noexcept; // any thread, the audio thread included
    void releaseEngineStorage();
    std::unique_ptr<Buffer>& bufferInSlot (BufferSlot);
    void queueStorageForSlot (BufferSlot, bool marking);
    int storageLengthForSlot (BufferSlot) const;
    void allocateRecordBufferStorage (BufferSlot, int numChannels, int numSamples, bool marking);
    static void makeSilentStorage (juce::AudioBuffer<float>&, int numChannels, int numSamples, bool resident = false);
    void keepRecordStorageTouchedAhead();
    void touchRecordStorageAhead();
    int firstTakeHead() const;
    int touchAheadSamples() const { return (int) (touchAheadSeconds * currentSampleRate); }
    bool isAudioThread() const;

    // State
    /** A restore, a preset or the first derived values, applied whole: the engine's reactions
        that would write other parameters are left out, and any other application waits. The
        parameter state's write-back on the message thread waits for it too, so a teardown
        waits with it. */
    struct StateApplication
    {
        explicit StateApplication (QuillMossAudioProcessor& p)
            : processor (p)
            , lock (p.stateApplicationLock)
            , wasApplying (p.restoringState.exchange (true))
            , applierBefore (p.stateApplier.exchange (juce::Thread::getCurrentThreadId()))
        {
        }

        ~StateApplication()
        {
            processor.stateApplier = applierBefore;
            processor.restoringState = wasApplying;
        }

        const MessageThreadHold::Busy busy;
        QuillMossAudioProcessor& processor;
        const juce::ScopedLock lock;
        const bool wasApplying;
        const juce::Thread::ThreadID applierBefore;

        JUCE_DECLARE_NON_COPYABLE (StateApplication)
    };

    std::unique_ptr<juce::XmlElement> createStateXml();
    void addStateSettings (juce::XmlElement&);
    juce::String stateTextOf (const juce::XmlElement*);
    /** Both return the link id the state names, or -1: the link moves once the restore is in. */
    int restoreFromBlock (const void* data, int sizeInBytes);
    int applyStateXml (const juce::XmlElement&);
    void replaceParameterState (const juce::XmlElement&);
    void giveParametersTheirState (juce::XmlElement& state);
    /** False when the block's layer part is refused, and the layers stay as they are. */
    bool restoreLayers (const char* raw, size_t size, double savedRate, bool plays);
    void sizeRecordBufferAfterRestore();

    // Block processing
    void processSlice (juce::AudioBuffer<float>&);
    /** Whether the worker still has to make something a block would go on without: a turn it
        can make now, or storage for takes. */
    bool workerOwesWhatBlocksUse() const;
    /** Offline only, before the block takes any lock: waits, for up to offlineWaitMilliseconds,
        until the worker owes the block nothing. */
    void waitForWhatTheWorkerOwes();
    TransportChange followHostTransport();
    void adaptToBlockLength (int numSamples);
    void applyPendingBufferLength (int numSamples);
    void serveRequests (TransportChange);
    void choosePitchSource();
    bool runRecordingTriggers (const juce::AudioBuffer<float>&, int numSamples);
    void updateInputLevel (const juce::AudioBuffer<float>&, int numSamples);
    /** The level above which the input starts an Auto take, from the threshold parameter. */
    float onsetThresholdLevel() const;
    void writeRecordInput (const juce::AudioBuffer<float>&, int numSamples);
    void followTransportWithPlayback (TransportChange);
    void renderSegments (int numSamples);
    void finishTake (int numSamples);
    void discardLayersAfterOverdub();
    BlockGains advanceTransportFade (int numSamples);
    void removeFinishedLoopers();
    void keepRoomForNewSets();
    void makeRoomForASet();
    void removeAllLoopers();
    void applyTransportFade (BlockGains, int numSamples);
    void updateWetSettings (int numSamples);
    void applyWetSettings();
    void runWetChain (int numSamples);
    void runWetPath (int numSamples);
    void restartWetEffects();
    void scaleDrySignal (juce::AudioBuffer<float>&, int numSamples);
    bool inputLevelStaysSilent (const juce::AudioBuffer<float>&, int numSamples);
    void limitOutput (juce::AudioBuffer<float>&, int numChannels, int numSamples);
    void keepOutputCompressorInput (const juce::AudioBuffer<float>&, int numChannels, int numSamples);
    void wakeOutputCompressor (int numChannels);
    void forgetOutputCompressorInput();
    void mixAndLimit (juce::AudioBuffer<float>&, int numSamples);
    void spawnLooperSet (bool firstTakeRunning);

    // Loopers
    float looperAmountGain (int looperIndex) const;
    int slideSteps() const;
    void placeFan (int length, int& sides, float& step) const;
    const Looper* fanReference (int looperIndex) const;
    void placeInLayer (Looper&);
    void placeDuringFirstTake (Looper&);
    void advanceWander (int numSamples);
    void advanceMotion (int numSamples);
    bool readsBackwards (const Looper&) const;
    void renderLooper (Looper&, int segmentStart, int segmentEnd, int blockLength);
    void startSuccessor (Looper&, int renderStart, int distance, int blockLength);
    void applySlideTime();
    void applyPendingSlideTime();

    // The link and the sequencer, as far as the engine uses them
    bool isLinkUp() const;
    juce::CriticalSection& linkLock();
    bool takeSequencerChanged();
    void setSequencerTempo (double bpm);
    void followTransportWithSequencer (bool hostStarted);
    void setLinkId (int id);

    static constexpr int maximumSegmentCount = 1024;
    static constexpr int loopersPerSet = 7;
    /** Free loopers kept for the sets that start next and their successors. */
    static constexpr int looperRoomKept = 3 * loopersPerSet;
    static constexpr int emptyBufferStock = 4;
    /** Samples of an overdub's unrecorded rest made per sample of a block: a minute-long layer is
        whole within a quarter of a second, a few hundred kilobytes a block at most. */
    static constexpr int unrecordedRestPace = 256;
    /** The slowest tempo a record buffer's storage is reserved for (the slowest most hosts offer). */
    static constexpr double slowestReservedTempo = 20.0;
    /** The output compressor's settings: a limiter just below full scale. */
    static constexpr float outputThresholdDb = -0.3f, outputRatio = 1000.0f, outputAttackMs = 0.1f, outputReleaseMs = 10.0f;
    /** How far ahead of a first take's head its storage is kept mapped: the worker is asked again
        each quarter of it, so it has seconds of audio to get there first. A host rendering
        offline may outrun it all the same; the take then maps what it writes itself, which costs
        the render time and changes nothing it holds, so no offline block waits for it. */
    static constexpr double touchAheadSeconds = 2.0;
    /** How much longer than the take a start may wait with what is played meanwhile kept for
        it (keptInputCapacityWanted): a wait as long as the take would have filled it, and what
        followed begins the next. Turning ten minute-long layers takes well under a second.
        Written at about a millisecond a second kept, it would take the block that begins the
        take longer than a short block lasts: the take writes it over the blocks that follow, at
        catchUpPace. A start that waits longer begins from the pre-roll of the moment it begins,
        as any other take does. */
    static constexpr double heldInputSeconds = 2.0;
    /** The longest an offline block waits for what the worker owes: turning ten minute-long
        layers on a loaded machine takes a small part of it. */
    static constexpr int offlineWaitMilliseconds = 10000;

    LooperPool looperPool;                      // engine lock
    BoundedQueue<Buffer*, 1024> retiredBuffers; // any thread pushes; the worker frees
    BoundedQueue<Buffer*, 8> emptyBuffers;      // the worker fills; the engine takes
    std::atomic<int> emptyBufferCount{0};
    std::atomic<juce::Thread::ThreadID> audioThreadId{nullptr}; // audio
    ReservedArray<int, maximumSegmentCount> segmentOffsets;     // audio
    LooperRead looperRead;                                      // audio: the loopers' shared read
    int quietWetSamples = 0;                                    // audio: the wet path quiet so far
    int silentInputSamples = 0;                                 // audio: digital silence in so far
    double outputEnvelopeBound = 0.0;                           // audio: no channel's envelope in the output compressor is above this
    juce::AudioBuffer<float> outputCompressorHistory;           // prepareToPlay, audio: its latest input, in a ring
    juce::AudioBuffer<float> outputCompressorReplay;            // prepareToPlay, audio: that input in order, to wake it with
    int outputHistoryWrite = 0;                                 // audio: where the ring takes the next sample
    float pendingRoomSize = 0.1f;                               // listener, under the engine lock
    float pendingChorusMix = 0.0f;                              // listener, under the engine lock
    bool wetSettingsPending = false;                            // listener; served by audio
    std::atomic<bool> allLevelProfilesWanted{false};            // audio; the worker's profile job takes it
    float onsetThreshold = -1.0f;                               // audio: the level the onset crossed, while a take it asks for starts
    /** The input kept for a start that waits, from its ask (in Auto recording its pre-roll) on:
        the take begins with it. Once the take runs, what it has not written yet, in a ring: each
        block puts its input after it and the take writes from its front, more than a block's
        worth, until it has caught up. Made for the longest take and heldInputSeconds more, by
        prepareToPlay and by the worker when the layers' length changes (keptInputCapacityWanted),
        which the kept input never outgrows: once the take runs it only shrinks. */
    juce::AudioBuffer<float> heldInput;                         // prepareToPlay, audio
    int heldInputFront = 0;                                     // audio, under the engine lock
    int heldInputLength = 0;                                    // audio, under the engine lock
    bool keepingInput = false;                                  // audio, under the engine lock: for a start that waits
    bool catchingUp = false;                                    // audio, under the engine lock: for the take running, behind it
    bool keptInputStorageWanted = false;                        // under the engine lock: the worker's ring waits for the keeping to end
    bool keptInputInherited = false;                            // audio, under the engine lock: the take's kept input followed the take before's end
    bool keptForTheNextTake = false;                            // audio, under the engine lock: what followed the take's end, until the block's end
    int keptSamples = 0;                                        // audio, under the engine lock: put into the ring since the keeping began
    bool stopOwedNoted = false;                                 // audio, under the engine lock: a stop met the waiting start, at stopOwedAt
    int stopOwedAt = -1;                                        // audio, under the engine lock: the kept sample it came at, -1 where nothing was kept
    bool stoppingWhereItWasStopped = false;                     // audio, under the engine lock: the owed stop is being met
    /** Where each block's input ended among the kept samples, the newest last: the take that
        follows one ended within what it kept begins as those blocks would have begun it. */
    std::array<int, 8192> keptBlockEnds{};                      // audio, under the engine lock
    int keptBlockEndCount = 0;                                  // audio, under the engine lock: how many, the oldest overwritten
    int bufferLengthPendingSamples = 0;                         // audio: processed since a buffer-length edit
    bool offlineWaitRanOut = false;                             // audio: an offline block waited its longest for what the worker still owes

    /** A sum kept as terms come and go, with what rounding lost (Neumaier's compensation). The
        terms themselves carry rounding in proportion to the largest the sum has been, which
        matters once it has fallen far below that. */
    struct RunningSum
    {
        double sum = 0.0, compensation = 0.0, largest = 0.0;

        void add (double term) noexcept
        {
            const auto next = sum + term;
            compensation += std::abs (sum) >= std::abs (term) ? (sum - next) + term : (term - next) + sum;
            sum = next;
            largest = juce::jmax (largest, std::abs (next));
        }

        double value() const noexcept { return sum + compensation; }

        /** Whether the sum fell more than 60 dB below the largest it was. */
        bool fellFar() const noexcept { return value() < largest * 0x1p-20; }

        void restart (double exactSum) noexcept { *this = {exactSum, 0.0, exactSum}; }
    };

    std::array<RunningSum, 2> inputLevelSquares; // audio: the squares in the input level window, per channel
    int inputLevelSamplesSinceSummed = 0;        // audio: input since the window was last summed whole
    bool inputLevelSumsStale = true;             // prepareToPlay, audio: the window was made anew
    int inputLevelWindowHeard = 0;               // prepareToPlay, audio: samples of the window heard since it was cleared
    const float* touchAskedStorage = nullptr;                   // audio: the first-take storage the worker was last asked to touch
    int touchAskedHead = 0;                                     // audio: and the head it was asked to touch ahead of

    /** The latest value asked for each parameter (by its index) that the worker is to write
        through the host for a thread that must not. Each value asked is numbered, and the worker
        notes the number it has written only once the parameter holds it: a reader finds a value
        still to come, or the parameter holding it, with no moment in between. A value is asked
        over the one the parameter held then: should the host or the player write the parameter
        before the worker comes, theirs is the newer, and the engine's is dropped. */
    struct HostWrite
    {
        std::atomic<juce::uint64> asked{0};   // the value's number, then its bits; any thread
        std::atomic<juce::uint32> written{0}; // the number of the last value written; the worker
        std::atomic<float> over{0.0f};        // what the parameter held when the value was asked

        static juce::uint32 numberOf (juce::uint64 ask) noexcept { return (juce::uint32) (ask >> 32); }

        static float valueOf (juce::uint64 ask) noexcept
        {
            const auto bits = (juce::uint32) ask;
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }

        /** The player or the host wrote the parameter: theirs is the newer, and the engine's
            value still to come is dropped. */
        void withdraw() noexcept { written = numberOf (asked.load()); }

        void ask (float value, float parameterNow) noexcept
        {
            over = parameterNow;
            juce::uint32 bits;
            std::memcpy (&bits, &value, sizeof (bits));
            auto current = asked.load();

            while (!asked.compare_exchange_weak (current, ((juce::uint64) (numberOf (current) + 1) << 32) | bits))
            {
            }
        }

        /** The value asked and not yet written, if any and if the parameter, which now holds
            parameterNow, was not written since. */
        std::optional<float> pending (float parameterNow) const noexcept
        {
            const auto ask = asked.load();
            return numberOf (ask) == written.load() || parameterNow != over.load() ? std::nullopt : std::optional<float> (valueOf (ask));
        }
    };

    std::array<HostWrite, 64> hostWrites; // any thread asks; the worker writes

    /** Hears every write of every parameter with the value written (parameterWritten): the
        parameter state tells its listeners only of a value it finds changed when told, which a
        write beside another, or of the value a parameter still shows while the engine has asked
        for another, is not. */
    struct ParameterWrites : juce::AudioProcessorParameter::Listener
    {
        explicit ParameterWrites (QuillMossAudioProcessor& p) : processor (p) {}

        void parameterValueChanged (int index, float value) override { processor.parameterWritten (index, value); }
        void parameterGestureChanged (int, bool) override {}

        QuillMossAudioProcessor& processor;
    };

    ParameterWrites parameterWrites{*this}; // the first prepareToPlay adds it to every parameter; the destructor removes it
    /** The worker's thread while it writes a value the engine asked for (makePendingHostWrites). */
    std::atomic<juce::Thread::ThreadID> hostWriter{nullptr};

    static juce::StringArray createStockPresetTexts();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMossAudioProcessor)
};
