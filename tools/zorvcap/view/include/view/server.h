// The view's HTTP server (Boost.Beast): the page, the frame stream and the
// calls the page makes, each checked by RequestRules first. It never calls
// the board library: board work goes to the BoardLoop's queue and the answer
// comes back here.
#ifndef ZORVCAP_VIEW_SERVER_H
#define ZORVCAP_VIEW_SERVER_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "view/picture_feed.h"
#include "view/request_rules.h"

namespace zorvcap::view {

class BoardLoop;
class FocusMeter;

// Another page served by this server behind the same rules (token, Host,
// Origin, connection limits): it answers its own GET and POST requests at
// once, on the server's thread, so it must never wait for a board.
class Site {
public:
    struct Answer {
        int status = 200;
        std::string type = "application/json";
        std::string body;
    };
    virtual ~Site() = default;
    // The answer to GET `target` ("/path?query"); none: no such page.
    virtual std::optional<Answer> get(const std::string& target) = 0;
    // The answer to POST `path` with `body`; none: no such call. Error(kUsage) is a 400.
    virtual std::optional<Answer> post(const std::string& path, const std::string& body) = 0;
};

// Limits of one request: a larger header or body is refused.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
inline constexpr std::size_t kBodyLimit = 4 * 1024;
// Connections that have made an authorised request; a further one is
// answered 503. Connections still waiting for theirs do not count (so
// half-sent requests cannot lock the page out): they get a short deadline,
// and beyond kMaxWaiting the oldest of them is closed.
inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxWaiting = 256;

// Threads: one thread of its own (start) runs every connection and every
// handler: Site::get and post, the FocusMeter's readouts and crops, the
// PictureFeed's white balance switch, and the BoardLoop's request calls,
// whose answers come back from the board thread and are posted onto this
// one. Construction, attach, start and stop belong to the owner's thread;
// publish may come from any thread (the picture feed's).
class ViewServer {
public:
    // Listens at once; port 0 takes a free one. Throws Error(kUsage) when
    // the address cannot be used.
    ViewServer(const std::string& bindAddress, unsigned short port, AccessToken token, BoardLoop& board);
    // Serves `site` instead of the view (and no frame stream).
    ViewServer(const std::string& bindAddress, unsigned short port, AccessToken token, Site& site);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:PORT/?token=..."
    std::string address() const;

    // Before start: the focus aid's readouts and the picture's display
    // settings (either may be null: no focus aid, no white balance switch).
    void attach(FocusMeter* focus, PictureFeed* feed);

    void start();   // serves on its own thread
    void stop();    // closes every connection and joins

    // From any thread: the newest frame for every stream client.
    void publish(std::shared_ptr<const EncodedFrame> frame);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvcap::view

#endif
