// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port: it records
// every request as the client sent it (method, target, header lines, body
// and which connection carried it) and answers "204 No Content", keeping the
// connection open unless the client asks to close it.
#pragma once

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <utility>
#include <vector>

// Plays the server side of HTTP tests: one thread accepts connections and starts a further thread
// for each, which reads requests, parses them and sends the fixed answer. Parsed requests go into
// one list under a mutex, and a condition variable wakes a test that waits for them. The threads
// poll with a short timeout and check a shared stop flag, so shutting down needs no other wake-up.
// A test constructs the server, points its client at the port, then inspects the copies of the
// requests it gets back.
class LoopbackHttpServer {
public:
    struct Request {
        std::string method, target, version;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int connection = 0; // 1 for the first connection, and so on

        // The value of the first header of that name (any case), or "".
        std::string Header(const std::string& name) const
        {
            for (const auto& [key, value] : headers)
                if (strcasecmp(key.c_str(), name.c_str()) == 0)
                    return value;
            // A header sent with an empty value gives the same result; Count tells the two apart.
            return std::string();
        }
        // The query's fields (name, value) in their order, values as sent.
        std::vector<std::pair<std::string, std::string>> QueryFields() const
        {
            std::vector<std::pair<std::string, std::string>> fields;
            const size_t question = target.find('?');
            if (question == std::string::npos)
                return fields;
            const std::string query = target.substr(question + 1);
            // The bound is inclusive, so an empty last field is kept: "a=1&b" gives (a, 1) and (b,
            // ""), while "a=1&" gives (a, 1) and ("", "").
            for (size_t at = 0; at <= query.size();) {
                size_t end = query.find('&', at);
                if (end == std::string::npos)
                    end = query.size();
                const std::string field = query.substr(at, end - at);
                const size_t equals = field.find('=');
                // Without an equals sign `equals` is npos, so the first substr takes the whole
                // field as the name.
                fields.emplace_back(
                    field.substr(0, equals), equals == std::string::npos ? "" : field.substr(equals + 1));
                at = end + 1;
            }
            return fields;
        }
        // The value of the first query field of that name, or "<absent>".
        std::string QueryValue(const std::string& name) const
        {
            for (const auto& [key, value] : QueryFields())
                if (key == name)
                    return value;
            // Unlike an empty string, this marker keeps a missing field apart from one sent
            // without a value.
            return "<absent>";
        }
        // Counts repeats that Header hides, as it stops at the first match; names compare without
        // regard to case.
        int Count(const std::string& name) const
        {
            int count = 0;
            for (const auto& header : headers)
                count += strcasecmp(header.first.c_str(), name.c_str()) == 0;
            return count;
        }
    };

    LoopbackHttpServer()
    {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port = BindToLoopback(m_Listener);
        listen(m_Listener, 8);
        // Started last, once the socket is listening and every member is initialised, because
        // Accept uses them at once.
        m_Acceptor = std::thread([this] { Accept(); });
    }
    ~LoopbackHttpServer() { Stop(); }

    // Can be called again, also by the destructor after a test's own call: by then no thread is
    // joinable and the listener is -1. Recorded requests stay readable.
    void Stop()
    {
        m_Stop = true;
        // The acceptor has to end first, since it appends to m_Connections; only then can the loop
        // below walk the vector without a lock.
        if (m_Acceptor.joinable())
            m_Acceptor.join();
        for (std::thread& thread : m_Connections)
            if (thread.joinable())
                thread.join();
        m_Connections.clear();
        if (m_Listener >= 0)
            close(m_Listener);
        m_Listener = -1;
    }

    // Waits until `count` requests have arrived (or the time is up) and
    // returns what has arrived.
    std::vector<Request> WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        // The predicate is checked before waiting, so requests that came earlier count too. On
        // timeout the result is shorter than `count`, and it can also be longer.
        m_Arrived.wait_for(guard, timeout, [&] { return m_Requests.size() >= count; });
        return m_Requests;
    }
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Requests;
    }
    int Connections() const { return m_ConnectionCount; }

    unsigned short port = 0;

private:
    void Accept()
    {
        while (!m_Stop) {
            pollfd waiting { m_Listener, POLLIN, 0 };
            // Wakes at least every 50 ms, so that m_Stop is noticed even when no client connects.
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Counted on accept, so a connection that never sends a request also shows up in
            // Connections().
            const int index = ++m_ConnectionCount;
            m_Connections.emplace_back([this, client, index] { Serve(client, index); });
        }
    }

    void Serve(int client, int index)
    {
        // Bytes received but not yet used. It outlives each request, because one read can bring
        // the end of one request and the start of the next.
        std::string pending;
        char chunk[4096];
        bool open = true;
        while (open && !m_Stop) {
            // One request: the head up to the empty line, then the body.
            size_t headEnd;
            while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
                if (!Receive(client, chunk, sizeof chunk, pending)) {
                    close(client);
                    return;
                }
            }
            Request request;
            request.connection = index;
            const std::string head = pending.substr(0, headEnd);
            pending.erase(0, headEnd + 4);
            size_t at = head.find("\r\n");
            const std::string line = head.substr(0, at);
            // With "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters
            // from 4 and the version starts at 7.
            const size_t first = line.find(' '), last = line.rfind(' ');
            request.method = line.substr(0, first);
            request.target = line.substr(first + 1, last - first - 1);
            request.version = line.substr(last + 1);
            // `at` stands on the line break before the next header, hence the steps of 2. It is
            // npos from the start when the head is only a request line.
            while (at != std::string::npos && at < head.size()) {
                const size_t next = head.find("\r\n", at + 2);
                const std::string header
                    = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                const size_t colon = header.find(':');
                if (colon != std::string::npos) {
                    size_t value = colon + 1;
                    while (value < header.size() && header[value] == ' ')
                        ++value;
                    request.headers.emplace_back(header.substr(0, colon), header.substr(value));
                }
                at = next;
            }
            // A missing header gives "", which strtoul turns into 0, so the request has no body.
            // Chunked bodies are not decoded.
            const size_t length = size_t(std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10));
            while (pending.size() < length)
                if (!Receive(client, chunk, sizeof chunk, pending)) {
                    close(client);
                    return;
                }
            request.body = pending.substr(0, length);
            pending.erase(0, length);
            // Worked out before the request is moved into the list, after which its headers can no
            // longer be relied on.
            open = strcasecmp(request.Header("Connection").c_str(), "close") != 0;
            const std::string reply
                = open ? "HTTP/1.1 204 No Content\r\n\r\n" : "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            // Recorded before the answer: requests sent one after the other's
            // answer are recorded in that order, also on different connections.
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Requests.push_back(std::move(request));
            }
            m_Arrived.notify_all();
            // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process
            // with SIGPIPE.
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        close(client);
    }

    // Appends at least one byte to `pending` and returns true, or returns false on stop, end of
    // stream or error. The caller closes the socket.
    bool Receive(int client, char* chunk, size_t size, std::string& pending)
    {
        for (;;) {
            if (m_Stop)
                return false;
            pollfd waiting { client, POLLIN, 0 };
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const ssize_t got = recv(client, chunk, size, 0);
            if (got <= 0)
                return false;
            pending.append(chunk, size_t(got));
            return true;
        }
    }

    int m_Listener = -1;
    std::atomic<bool> m_Stop { false };
    std::atomic<int> m_ConnectionCount { 0 };
    std::thread m_Acceptor;
    // Threads of finished connections also stay here until Stop joins them.
    std::vector<std::thread> m_Connections;
    std::mutex m_Lock;
    std::condition_variable m_Arrived;
    std::vector<Request> m_Requests;
};
