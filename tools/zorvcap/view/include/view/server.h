// The view's HTTP server (Boost.Beast): the page, the frame stream and the
// calls the page makes, each checked by RequestRules first. It never calls
// the board library: board work goes to the BoardLoop's queue and the answer
// comes back here.
#ifndef ZORVCAP_VIEW_SERVER_H
#define ZORVCAP_VIEW_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include "view/picture_feed.h"
#include "view/request_rules.h"

namespace zorvcap::view {

class BoardLoop;
class FocusMeter;

// Limits of one request: a larger header or body is refused.
inline constexpr std::size_t kHeaderLimit = 8 * 1024;
inline constexpr std::size_t kBodyLimit = 4 * 1024;
// Connections that have made an authorised request; a further one is
// answered 503. Connections still waiting for theirs do not count (so
// half-sent requests cannot lock the page out): they get a short deadline,
// and beyond kMaxWaiting the oldest of them is closed.
inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxWaiting = 256;

class ViewServer {
public:
    // Listens at once; port 0 takes a free one. Throws Error(kUsage) when
    // the address cannot be used.
    ViewServer(const std::string& bindAddress, unsigned short port, AccessToken token, BoardLoop& board);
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
