#pragma once

#include <juce_core/juce_core.h>

/** A real HTTP server on 127.0.0.1, run by python3 on a free port for the lifetime of the object.

    Routes (every path below may carry a query):
    - "/version/<text>/api/version": a version reply naming <text> (URL-escaped) as the newest
      version, with download addresses on this server.
    - "/reply/<kind>/api/version": a fixed reply: "malformed", "empty", "numeric" (the version as
      a number), "array", "notfound" (404), "servererror" (500), "nested" (60000 opening
      brackets), "oversized" (100 kB), "nomac" (a newer version without a macOS address).
      Both version routes answer 400 unless the query is exactly product=1&platform=mac.
    - "/files/<name>": the body of fileBody() with its length.
    - "/cut/<name>": announces the length of fileBody() but sends only its first half, then
      closes the connection.
    - anything else: 404 with a small HTML page. */
class LoopbackHttpServer
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();

    bool isRunning() const { return port > 0; }

    /** The address of a path on this server, e.g. url ("/files/a.zip"). */
    juce::String url (const juce::String& path) const;

    /** What "/files/..." sends. */
    static juce::MemoryBlock fileBody();

private:
    juce::ChildProcess process;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (LoopbackHttpServer)
};
