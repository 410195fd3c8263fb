// IpcManager, this instance's end of the link to the companion program: its public face and its state.
#pragma once

#include "link/JobPool.h"
#include "link/VantorMessage.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>

/** This instance's end of the link to the companion program (the hub).

    The instance is always the client: it creates a named pipe under a name of its own,
    announces the name in a registry file that it shares with the hub, and waits. The hub opens
    the pipe and greets it with `hello`; from then on both sides send heartbeats, and the link
    counts as up while they arrive. Application messages travel inside `vantorPayload` messages
    and go to `onMessage`.

    Threads: messages arrive on the link's reader thread; pipe creation, heartbeats and the
    registry refresh run on the link's own pool of three threads; registration and teardown come
    from the host's threads. Nothing here touches the message thread.

    The frames on the pipe are the connection's own (uint32 magic, uint32 byte count, the bytes),
    but the pipe and its reader thread are this class's: the connection's reader would allocate
    whatever size a frame header claims before a single byte of it has arrived. This reader takes
    frames up to maximumFrameSize and passes over the bytes of a larger one without keeping them.
    As with the connection's reader, a wrong magic number ends the reading for good. The reader
    sleeps on its pipe with no time limit until bytes come, and closing the pipe wakes it: an
    instance that no hub talks to has it wake not at all.

    Frames go out through a writer thread of the pipe's own, in the order they were sent, each
    whole: a hub that reads slowly, or stops for a moment, gets every frame intact, while the
    reader thread goes on taking its heartbeats. A hub that stops reading for longer than
    heartbeatTimeoutMs ends the link. A pipe whose reader or writer has stopped on its own can
    carry no more frames, so it is replaced by a fresh one, announced in the registry, and the
    hub can link again. */
class IpcManager : public juce::InterprocessConnection
{
public:
    enum Mode : int
    {
        none = 0,
        marbleCourtClient = 1,
        quillmossClient = 2,
        hub = 3
    };

    /** The transport message. On the wire, after the connection's own frame header
        (uint32 magic 0xf2b49e2c and uint32 byte count, little-endian):

            0  int32 type         4  int32 senderId     8  int32 senderMode
            12 int32 token        16 int32 payloadSize  20 payloadSize bytes of payload
    */
    struct IpcMessage
    {
        enum Type : int
        {
            hello = 0,
            helloAck = 1,
            goodbye = 2,
            heartbeat = 3,
            identify = 4,
            identifyReply = 5,
            vantorPayload = 6
        };

        juce::MemoryBlock toMemoryBlock() const;

        /** Nothing is returned for a type outside the table. A sender mode outside the modes
            ends the reading there: the token stays 0 and the payload empty. The payload holds
            at most the bytes that follow the header, whatever size it declares. */
        static std::optional<IpcMessage> fromMemoryBlock (const juce::MemoryBlock&);

        Type type = hello;
        int senderId = 0;
        int senderMode = none;
        int token = 0;
        juce::MemoryBlock payload;
    };

    static constexpr juce::uint32 magicNumber = 0xf2b49e2c;

    /** The largest frame the reader keeps. Real messages are a few kilobytes; a preset is the largest. */
    static constexpr juce::uint32 maximumFrameSize = 16 * 1024 * 1024;

    enum class FrameRead
    {
        message, // a frame's bytes are in the message
        nothing, // an empty frame, or one larger than maximumFrameSize, whose bytes were passed over
        end      // the stream ended, failed or lost its frames (a wrong magic number)
    };

    /** The frame reader: takes the next frame from a stream through readExactly, which delivers
        every byte asked for or fails. */
    static FrameRead readFrame (const std::function<bool (void*, juce::uint32)>& readExactly, juce::MemoryBlock& message);

    IpcManager();
    ~IpcManager() override;

    /** Queues the creation and announcement of this instance's pipe under the product word
        "quillmoss" and `id`, which also becomes the link id sent to the hub. Returns at once.
        The callbacks run on a link thread whenever the link comes up or goes down. */
    void registerAsQuillmoss (int id, std::function<void()> onConnect, std::function<void()> onDisconnect);

    /** The same under the product word "marblecourt". */
    void registerAsMarbleCourt (int id, std::function<void()> onConnect, std::function<void()> onDisconnect);

    /** Asks for a new link id. A registered instance with another id drops its registry line and
        its pipe and registers again; a registration under way starts over with the newest id. */
    void setLinkId (int id);

    /** Sends one serialised VantorMessage; dropped while the pipe is closed. Safe from any thread
        but the audio thread: it may wait while the hub is behind with its reading. */
    void sendMessageExternal (const juce::MemoryBlock& vantorMessageBytes);

    /** Stops the link for good: ends every job, waits for them and for the reader thread, and
        closes the pipe. After it returns no callback runs any more. The destructor calls it;
        an owner whose callbacks reach objects that go before this one calls it first. */
    void stopLink();

    /** The link file of that name in the folder shared with the hub, made when missing; an
        empty File once the link is stopping. */
    juce::File getConfigFile (juce::String fileName);

    /** Writes this instance's registry line: the pipe name, a blank and the time in ms since 1970. */
    void addOrUpdatePipeEntry();

    /** Removes this instance's registry lines.

        Link files are shared with other programs: what is not this instance's is kept byte for
        byte and in order, text or not, and a file that cannot be read is left as it is. Every
        rewrite of the registry also drops the lines of this product's pipes whose FIFOs are gone:
        their instances have ended, and nobody can link to them any more.

        Writers in other processes (instances of other hosts, the hub) take turns with this one
        through an advisory lock on the guard file beside the link files, held from reading a file
        to renaming its new text over it; each writes a temporary file of its own. A rewrite that
        cannot have the lock leaves the file as it is. */
    void removePipeFromRegistry();

    /** Removes every line of the lock file that equals `name`. */
    void removePipeFromLockFile (const juce::String& name);

    juce::String getPipeName() const;

    /** Whether this instance's pipe exists and its reader runs. */
    bool isPipeOpen() const;

    // Written on link threads, read anywhere (the audio thread reads clientConnected).
    std::atomic<bool> clientConnected{false};
    std::atomic<bool> hubConnected{false}; // the hub side of the protocol; never set here
    std::atomic<Mode> mode{none};
    std::atomic<int> registeredId{-1}; // the id inside the current pipe name

    const juce::String pipePrefix{"torvenlakeaudio"};
    const juce::String marbleCourtName{"marblecourt"};
    const juce::String quillmossName{"quillmoss"};

    const juce::String applicationSupportFolderName{"Application Support"};
    const juce::String makerFolderName{"TorvenLakeAudio"};
    const juce::String hubFolderName{"Brightel"};
    const juce::String registryFileName{".connections.registry"};
    const juce::String lockFileName{".connections.lock"};
    const juce::String guardFileName{".connections.guard"}; // locked by every writer of the two above, in any process

    /** Called on the reader thread with every application message. Set before the link starts. */
    std::function<void (VantorMessage)> onMessage;

    // Protocol timing, in milliseconds.
    static constexpr int heartbeatIntervalMs = 1000;
    static constexpr int heartbeatTimeoutMs = 2500;
    static constexpr int graceMs = 5000;
    static constexpr int registryRefreshMs = 60000;
    static constexpr int sendTimeoutMs = 1000; // how long a frame waits for the hub to open its end

    /** Frames waiting for the writer beyond this make the senders wait. */
    static constexpr size_t maximumQueuedBytes = 8 * 1024 * 1024;

    /** Reads and acts on one message, as the reader thread does with every frame. */
    void messageReceived (const juce::MemoryBlock&) override;

private:
    // The connection (IpcManager.cpp).
    void connectionMade() override;
    void connectionLost() override;

    void registerAs (Mode newMode, int id, std::function<void()> connect, std::function<void()> disconnect);
    void queueCreation (Mode registrationMode);
    void createClientPipe (const juce::String& productWord);
    juce::String getProductWord (Mode) const;
    bool queueJob (std::function<void()> job);

    void linkUp();
    void linkDown();
    void callConnectionCallback (bool connected);
    void startHeartbeatSending();
    void startHeartbeatListener();
    void endGracePeriod();

    // The pipe (LinkPipe.cpp).
    void openReaderWakeUp();
    void closeReaderWakeUp();
    bool openPipe (const juce::String& name);
    void closePipe();
    void readFrames();
    bool readFromPipe (void* destination, juce::uint32 numBytes);
    void wakePipeThreads();
    void writeFrames();
    bool writeWholeFrame (const juce::MemoryBlock& frame);
    bool waitForRoom (size_t frameSize, juce::uint32& lastProgress);
    bool sendIpcMessage (const IpcMessage&);
    void pipeFailed (int generation);
    void restartPipe (int generation);

    // The link files (LinkRegistryFiles.cpp).
    void startRegistryRefresher();

    std::atomic<int> linkId{-1}; // the requested id, sent as senderId; written under registrationLock

    // Teardown signals the stop events once, so they stay signalled; heartbeatEvent is auto-reset.
    juce::WaitableEvent heartbeatEvent;
    juce::WaitableEvent stopSendingEvent{true}, stopGraceEvent{true}, stopRefreshEvent{true};

    std::atomic<bool> heartbeatSending{false};
    std::atomic<bool> watchdogRunning{false};
    std::atomic<bool> refresherRunning{false};
    std::atomic<bool> refreshEnabled{false}; // the current pipe's registry line is kept fresh

    juce::CriticalSection callbackLock; // over onConnect and onDisconnect
    std::function<void()> onConnect, onDisconnect;

    // Over pipeCreationInProgress, reRegisterRequested and linkId. A lock that waiters sleep on:
    // setLinkId holds it across a registry rewrite, which can wait seconds for another program's
    // writer, and across closing the pipe.
    juce::CriticalSection registrationLock;
    std::atomic<bool> pipeCreationInProgress{false}, reRegisterRequested{false};

    std::atomic<bool> shuttingDown{false};
    juce::CriticalSection jobLock; // no job is queued once shuttingDown is set under it

    mutable juce::CriticalSection pipeNameLock;
    juce::String pipeName;

    // Sends hold pipeLock for reading and pipes are only made and deleted under it for writing,
    // so a send never meets a pipe being deleted. The reader thread alone reads the pipe and the
    // writer thread alone writes it; both are stopped before their pipe goes.
    juce::ReadWriteLock pipeLock;
    std::unique_ptr<juce::NamedPipe> pipe;
    std::atomic<int> pipeGeneration{0};    // counts the pipes made
    std::atomic<int> failedGeneration{-1}; // the last pipe found broken; it is replaced once and carries no link meanwhile

    /** The pipe threads sleep on the pipe and on the outgoing frames with no time limit, so every
        request to stop, stopThread's own included, wakes them: one made before a thread starts
        would be lost, since starting a thread clears it. */
    struct PipeThread : juce::Thread, private juce::Thread::Listener
    {
        PipeThread (const char* name, IpcManager& o, void (IpcManager::*b)())
            : juce::Thread (name)
            , owner (o)
            , body (b)
        {
            addListener (this);
        }
        ~PipeThread() override { removeListener (this); }
        void run() override { (owner.*body)(); }
        void exitSignalSent() override { owner.wakePipeThreads(); }
        IpcManager& owner;
        void (IpcManager::*body)();
    };

    // Names of at most 15 characters, the most the system keeps: longer ones are not set at all.
    PipeThread reader{"Quillmoss read", *this, &IpcManager::readFrames};
    PipeThread writer{"Quillmoss write", *this, &IpcManager::writeFrames};
    juce::NamedPipe* threadPipe = nullptr; // set before the pipe's threads start, cleared after they stop
    int readHandle = -1;                    // the reader's own handle on the incoming FIFO, for as long as threadPipe
    int readerWakeUp[2] = {-1, -1};         // a byte written here ends the reader's wait as its pipe closes
    std::atomic<bool> readerRunning{false}, writerRunning{false};

    // Whole frames waiting for the writer, oldest first.
    juce::CriticalSection outgoingLock;
    std::deque<juce::MemoryBlock> outgoing;
    size_t outgoingBytes = 0;
    juce::WaitableEvent outgoingEvent, roomEvent;

    // The pipe as the writer sees it, to learn how much the hub has left unread (Linux only).
    int roomQueryHandle = -1;
    int lastUnread = 0; // bytes the hub had left unread when the writer last looked
    juce::String outgoingFifoPath;

    std::atomic<bool> gracePending{false};
    std::atomic<juce::uint32> lastGreeting{0}; // when the latest hello came, in ms of the millisecond counter

    // Last, so that it goes first: its threads use the members above.
    JobPool threadPool{"Quillmoss link", 3};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IpcManager)
};
