/*
 * Runs a small Python HTTP server as a child process and hands tests the addresses on it. The
 * script binds port 0, so the system picks a free port, and prints that number as its first line.
 * The constructor blocks until it has read this line, so the port is known and the socket already
 * listens when it returns. The destructor kills the child; should the test process die without it,
 * the script's own thread sees its parent change and exits within about 0.2 seconds.
 */
#include "support/LoopbackHttpServer.h"

namespace
{
// Must equal SIZE in the script, or the downloaded body and fileBody() differ in length.
constexpr int fileBodySize = 200000;

// fileBody() must stay equal to BODY.
const char* const serverScript = R"py(
import http.server, json, os, threading, time, urllib.parse

SIZE = 200000
BODY = bytes((i * 31 + 7) % 256 for i in range(SIZE))

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, length=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        base = "http://127.0.0.1:%d" % self.server.server_port
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        newer = {"version": "1.2.0", "macos_url": base + "/files/Quillmoss%201.2.0.dmg",
                 "windows_url": base + "/files/Quillmoss%201.2.0.exe"}
        if url.path.endswith("/api/version"):
            if urllib.parse.parse_qs(url.query) != {"product": ["1"], "platform": ["mac"]}:
                return self.reply(400, b"bad query")
            kind = urllib.parse.unquote(parts[2])
            if parts[1] == "version":
                return self.reply(200, json.dumps(dict(newer, version=kind)).encode())
            replies = {
                "malformed": (200, b'{"version": "2.0.0", "macos_url": '),
                "empty": (200, b""),
                "numeric": (200, json.dumps(dict(newer, version=2.0)).encode()),
                "array": (200, json.dumps([newer]).encode()),
                "notfound": (404, json.dumps(newer).encode()),
                "servererror": (500, json.dumps(newer).encode()),
                "nested": (200, b"[" * 60000),
                "oversized": (200, json.dumps(dict(newer, padding="x" * 100000)).encode()),
                "nomac": (200, json.dumps({"version": "2.0.0", "windows_url": newer["windows_url"]}).encode()),
            }
            return self.reply(*replies[kind])
        if parts[1] == "files":
            return self.reply(200, BODY)
        if parts[1] == "cut":
            self.reply(200, BODY[: SIZE // 2], SIZE)
            self.close_connection = True
            return
        self.reply(404, b"<html>Not found</html>")

def exitWithParent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=exitWithParent, args=(os.getppid(),), daemon=True).start()
print(server.server_port, flush=True)
server.serve_forever()
)py";

juce::String findPython()
{
    // The system's interpreter starts at once; a version manager's shim on the PATH can take seconds.
    const juce::File systemPython ("/usr/bin/python3");
    return systemPython.existsAsFile() ? systemPython.getFullPathName() : juce::String ("python3");
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer()
{
    // On failure port stays 0, which isRunning() reports as false. Only standard output is
    // captured, so Python's error text cannot be read as the port.
    if (!process.start (juce::StringArray{findPython(), "-c", serverScript}, juce::ChildProcess::wantStdOut))
        return;

    // The server's first line is its port; the pipe closes at once if it cannot start.
    juce::String firstLine;
    char c = 0;

    // Reads one byte at a time because the server keeps the pipe open: a larger read could wait
    // for output that never comes.
    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        firstLine += c;

    // An empty line gives 0, so a server that ended before printing counts as not running.
    port = firstLine.getIntValue();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The script serves forever, so it does not end by itself while this process lives.
    if (process.isRunning())
        process.kill();

    process.waitForProcessToFinish (2000);
}

juce::String LoopbackHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

juce::MemoryBlock LoopbackHttpServer::fileBody()
{
    juce::MemoryBlock body ((size_t) fileBodySize);

    // The same formula as BODY: index 8 gives 255, index 9 gives 286 % 256 = 30. The cast to char
    // keeps the byte's bits even where char is signed.
    for (int i = 0; i < fileBodySize; ++i)
        body[(size_t) i] = (char) ((i * 31 + 7) % 256);

    return body;
}
