#pragma once

/** What the layers hold. The values are stored in the host state block, so they never change. */
enum class BufferContent : int
{
    empty = 0,
    loadedFile = 1,
    recordedLayers = 2
};

/** State of the take being written into the record buffer. */
enum class RecordingStatus : int
{
    notRecording = 0,
    recording = 1,
    overdubbing = 2
};

/** The loopers' transport. The fading states move on to the state after them when their fade ends. */
enum class PlaybackStatus : int
{
    starting = 0,
    playing = 1,
    pausing = 2,
    paused = 3,
    clearing = 4,
    cleared = 5
};

/** Playing, or fading in towards it: what the host's play trigger names. */
constexpr bool playsOrStarts (PlaybackStatus status) noexcept
{
    return status == PlaybackStatus::starting || status == PlaybackStatus::playing;
}

/** Progress of downloading a new version; the settings menu shows it on its download button. */
enum class DownloadStatus : int
{
    idle = 0,
    downloading = 1,
    finished = 2,
    failed = 3
};
