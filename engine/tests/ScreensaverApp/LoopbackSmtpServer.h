// A tiny SMTP server on 127.0.0.1 with an ephemeral port, for one message:
// it records the envelope and the message text as the client sent them. One
// made to stall stops answering after the command it names (its reply to
// "DATA" still goes out, then nothing more is read) until it is stopped.
#pragma once

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The constructor leaves a listening socket and one thread in Serve(), which takes a single
// connection and works through its bytes in two modes, command lines and message text. The port is
// known before the constructor returns, so a client may connect at once. The thread fills the
// records without a lock: read them after Stop() has joined it.
class LoopbackSmtpServer {
public:
    explicit LoopbackSmtpServer(std::string stallAfter = std::string())
        : m_StallAfter(std::move(stallAfter))
    {
        m_Listener = socket(AF_INET, SOCK_STREAM, 0);
        if (!m_StallAfter.empty()) {
            // A small window, so that what the client sends fills it soon.
            const int size = 4096;
            // Set before listen(), because an accepted socket takes its receive buffer size from
            // the listener.
            setsockopt(m_Listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        port = BindToLoopback(m_Listener);
        listen(m_Listener, 1);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~LoopbackSmtpServer() { Stop(); }
    // Waits for the one session to end.
    void Stop()
    {
        if (m_Thread.joinable()) {
            // Ends the stall loop, while the shutdown() below wakes an accept() that no client
            // ever reached. Without both, join() could wait for good.
            m_Stopping = true;
            shutdown(m_Listener, SHUT_RDWR);
            m_Thread.join();
        }
        if (m_Listener >= 0)
            close(m_Listener);
        // Makes a second call harmless, such as the destructor's after an explicit Stop().
        m_Listener = -1;
    }

    unsigned port = 0;
    std::vector<std::string> commands;
    std::string mailFrom, data;
    std::vector<std::string> rcptTo;

private:
    void Serve()
    {
        const int client = accept(m_Listener, nullptr, nullptr);
        if (client < 0)
            return;
        // Ten seconds of silence make recv() fail and end the session, so an idle client can't
        // hold up Stop() for longer.
        timeval timeout { 10, 0 };
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Reply(client, "220 loopback ESMTP\r\n");
        std::string pending;
        bool inData = false;
        char chunk[4096];
        for (;;) {
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            // TCP keeps no line boundaries: a chunk may end inside a command or hold several, so
            // the bytes gather here until a terminator is found.
            pending.append(chunk, size_t(got));
            if (inData) {
                const size_t end = pending.find("\r\n.\r\n");
                if (end == std::string::npos)
                    continue;
                // Keeps the line break before the lone dot and drops the dot's own line:
                // "Hi\r\n.\r\n" is found at 2, gives "Hi\r\n", and 7 bytes leave the buffer.
                data = pending.substr(0, end + 2);
                pending.erase(0, end + 5);
                inData = false;
                Reply(client, "250 queued\r\n");
            }
            size_t eol;
            bool quit = false;
            // inData is tested again after each command, so what follows DATA is not read as
            // commands.
            while (!inData && (eol = pending.find("\r\n")) != std::string::npos) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                commands.push_back(line);
                // Matches at the start of the line only, so "MAIL" stalls on "MAIL FROM:<a>". The
                // command is already recorded by then.
                if (!m_StallAfter.empty() && line.rfind(m_StallAfter, 0) == 0) {
                    if (line == "DATA")
                        Reply(client, "354 go ahead\r\n");
                    while (!m_Stopping)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    quit = true;
                    break;
                }
                if (line.rfind("EHLO", 0) == 0)
                    Reply(client, "250-loopback\r\n250 SIZE 10000000\r\n");
                else if (line.rfind("HELO", 0) == 0)
                    Reply(client, "250 loopback\r\n");
                else if (line.rfind("MAIL FROM:", 0) == 0) {
                    // Everything after the 10 characters of the prefix is kept, angle brackets and
                    // parameters included.
                    mailFrom = line.substr(10);
                    Reply(client, "250 OK\r\n");
                } else if (line.rfind("RCPT TO:", 0) == 0) {
                    rcptTo.push_back(line.substr(8));
                    Reply(client, "250 OK\r\n");
                } else if (line == "DATA") {
                    Reply(client, "354 go ahead\r\n");
                    inData = true;
                } else if (line == "QUIT") {
                    Reply(client, "221 bye\r\n");
                    quit = true;
                    break;
                } else
                    Reply(client, "502 not here\r\n");
            }
            // The text may have come in the same chunk as DATA. Without this look the loop would
            // go back to recv() while the client waits for its reply.
            if (inData) {
                const size_t end = pending.find("\r\n.\r\n");
                if (end != std::string::npos) {
                    data = pending.substr(0, end + 2);
                    pending.erase(0, end + 5);
                    inData = false;
                    Reply(client, "250 queued\r\n");
                }
            }
            if (quit)
                break;
        }
        close(client);
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    static void Reply(int client, const std::string& text) { send(client, text.data(), text.size(), MSG_NOSIGNAL); }

    int m_Listener = -1;
    std::thread m_Thread;
    std::string m_StallAfter;
    // Atomic because Stop() sets it on the caller's thread while Serve() polls it.
    std::atomic<bool> m_Stopping { false };
};
