/*
 * Runs an HTTP server on one io thread, with a Session for each connection. A session reads a
 * request, has the rules judge it, takes one of the limited places, routes it, sends the answer,
 * and then reads again or closes. Board calls carry a callback that posts the reply back to the io
 * thread, so sessions, the stream list and the latest frame need no lock. A stream request turns
 * its session into a writer of frames, fed by publish, which posts its work to the io thread too.
 * attach has to come before start; stop joins the thread.
 */
#include "view/server.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cstdio>
#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/numbers.h"
#include "view/board_loop.h"
#include "view/focus_aid.h"
#include "view_page.h"

namespace zorvcap::view {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// A request comes whole at once from a page or a script: this long for all of it.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// Set afresh for each response and each stream part, so a stream may run for hours as long as no
// single write takes longer than this.
constexpr auto kWriteTimeout = std::chrono::seconds(15);
// The focus aid's 1:1 crop: this many pixels a side.
constexpr int kCropSide = 192;

using Response = http::response<http::string_body>;

// Every answer: nothing cached, never framed or embedded by another page
// (another loopback port is another origin but the same site), no referrer
// (the first address carries the token), only this server's own resources.
template <typename Body>
void secure(http::response<Body>& res) {
    res.set(http::field::cache_control, "no-store");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
}

Response makeResponse(http::status status, unsigned version, bool keepAlive, std::string body,
                      const char* type) {
    Response res{status, version};
    res.set(http::field::server, "zorvcap");
    res.set(http::field::content_type, type);
    secure(res);
    res.keep_alive(keepAlive);
    res.body() = std::move(body);
    // Sets Content-Length from the body, so the body must be in place by now. Handlers that answer
    // HEAD clear the body afterwards and keep this length.
    res.prepare_payload();
    return res;
}

// A number from a request: a JSON number, or a text as the command line takes it.
long long numberField(const json& body, const char* key, const std::string& what, long long lo, long long hi,
                      std::optional<long long> fallback = std::nullopt) {
    auto it = body.find(key);
    // An absent key, a null and an empty text all count as not given. The fallback is returned as
    // it is, without the range check.
    if (it == body.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) {
        if (fallback) return *fallback;
        throw Error(kUsage, what + " is missing");
    }
    if (it->is_number_integer()) {
        long long v = it->get<long long>();
        if (v < lo || v > hi) throw Error(kUsage, what + " " + std::to_string(v) + " is out of range");
        return v;
    }
    if (it->is_string()) return parseNumber(it->get<std::string>(), what, lo, hi);
    throw Error(kUsage, what + " is neither a number nor a text");
}

json controlJson(const ListControl& c, std::uint32_t value) {
    if (c.empty()) return nullptr;
    json regs = json::array();
    for (const auto& p : c.list()) regs.push_back(p.address);
    return {{"registers", regs}, {"initial", c.initial()}, {"maximum", c.maximum()}, {"value", value}};
}

json optionalCounter(const std::optional<std::uint64_t>& c) { return c ? json(*c) : json(nullptr); }

}  // namespace

class Session;

// What the sessions share. The board, site, focus and feed pointers are not owned and must outlive
// the io thread; either board or site is null, depending on which ViewServer constructor ran.
struct ViewServer::Impl {
    Impl(const std::string& bindAddress, unsigned short wanted, AccessToken token, BoardLoop* b, Site* s)
        : board(b), site(s), bind(bindAddress) {
        boost::system::error_code ec;
        auto address = net::ip::make_address(bindAddress, ec);
        if (ec) throw Error(kUsage, "--bind: '" + bindAddress + "' is not an IP address");
        tcp::endpoint endpoint(address, wanted);
        acceptor.open(endpoint.protocol(), ec);
        // Each step runs only if the one before succeeded, so ec still holds the first failure
        // when it is reported below.
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            throw Error(kUsage, "cannot listen on " + bindAddress + " port " + std::to_string(wanted) + ": " +
                                    ec.message());
        // Read back from the socket, since port 0 asks the system to pick one. The rules are built
        // only now because they need the real port.
        port = acceptor.local_endpoint().port();
        rules.emplace(std::move(token), bindAddress, port);
    }

    void accept();

    // Before the io context: handlers it still holds when destroyed end sessions that count down here.
    std::atomic<int> connections{0};   // admitted: they made an authorised request
    net::io_context ioc{1};
    // Declared after ioc, which it is constructed from and which must outlive it.
    tcp::acceptor acceptor{ioc};
    BoardLoop* board;  // the view's, or
    Site* site;        // another page's
    std::string bind;
    unsigned short port = 0;
    std::optional<RequestRules> rules;
    FocusMeter* focus = nullptr;
    PictureFeed* feed = nullptr;
    std::thread thread;
    // io thread only
    std::vector<std::shared_ptr<Session>> streams;   // held here between their writes
    // Weak, so that waiting here does not keep a finished session alive.
    std::deque<std::weak_ptr<Session>> waiting;      // not admitted yet, oldest first
    void makeRoomToWait();
    // Kept for /frame.jpg and for a stream client that joins between two frames; null until the
    // first publish.
    std::shared_ptr<const EncodedFrame> latest;
};

// One connection, kept alive by the handler of whatever operation is under way, by a board
// callback, or by the stream list between frames. When the last of these lets go, it is destroyed
// and gives its place back. It handles one request at a time: the next read starts only after the
// answer has been written.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, ViewServer::Impl& server) : stream_(std::move(socket)), server_(server) {}
    ~Session() {
        if (admitted_) --server_.connections;
    }
    bool admitted() const { return admitted_; }

    void read() {
        // A parser serves a single message, so each request gets a new one. buffer_ stays, as it
        // may already hold the first bytes of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser_->body_limit(kBodyLimit);
        // Runs from here to the end of the request, so a kept-alive connection that stays idle
        // this long is closed as well.
        stream_.expires_after(kReadTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    // The newest frame; a client still writing the previous one gets this
    // one after it, and any that came between are dropped for it alone.
    void offer(const std::shared_ptr<const EncodedFrame>& frame) {
        // Replacing a frame that still waits is how a slow client skips frames: if 8 is being
        // written and 9 and then 10 arrive, it gets 8 and 10.
        pending_ = frame;
        if (!writing_) writeFrame();
    }

    // Erasing the list entry may drop a reference to this very session, so the caller must hold
    // another: handlers capture `self`, and publish walks a copy of the list. Calling it twice
    // does no harm, which matters because closing the socket makes a pending operation finish with
    // an error and that handler closes again.
    void close() {
        auto& streams = server_.streams;
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (streams[i].get() == this) {
                streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

private:
    // Counted from its first authorised request on; false when the cap is met.
    bool admit() {
        if (admitted_) return true;
        if (server_.connections >= kMaxConnections) return false;
        ++server_.connections;
        admitted_ = true;
        return true;
    }

    void onRead(beast::error_code ec) {
        // The client has gone, the time is up or the socket was closed here, so nobody is left to
        // answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted)
            return close();
        if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "request header too large");
        if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large");
        if (ec) return refuse(http::status::bad_request, "malformed request");
        handle(parser_->release());
    }

    void refuse(http::status status, const std::string& why) {
        // No request was parsed to take a version or keep-alive from, so the answer is HTTP/1.1
        // and ends the connection. After a parse error the start of a next request could not be
        // found anyway.
        send(makeResponse(status, 11, false, why + "\n", "text/plain; charset=utf-8"));
    }

    void send(Response&& res) {
        // async_write keeps a reference to the message, not a copy. The handler's capture of
        // `owned` holds it until the write is done.
        auto owned = std::make_shared<Response>(std::move(res));
        stream_.expires_after(kWriteTimeout);
        http::async_write(stream_, *owned, [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
            if (ec || !owned->keep_alive()) return self->close();
            self->read();
        });
    }

    void sendJson(const json& body, http::status status = http::status::ok) {
        // Texts echoed from a request need not be UTF-8.
        send(makeResponse(status, version_, keepAlive_, body.dump(-1, ' ', false, json::error_handler_t::replace),
                          "application/json"));
    }

    void sendError(http::status status, const std::string& message) {
        sendJson({{"error", message}}, status);
    }

    // The session as the board's queue holds it: wherever the queue lets go
    // of it, the session itself is only ever released on the io thread.
    struct IoHeld {
        std::shared_ptr<Session> session;
        explicit IoHeld(std::shared_ptr<Session> s) : session(std::move(s)) {}
        ~IoHeld() {
            // Fetched before the session is moved into the posted lambda, as the pointer is empty
            // after that. The lambda does nothing; its destruction is what releases the session.
            auto executor = session->stream_.get_executor();
            net::post(executor, [last = std::move(session)] {});
        }
    };

    // A board reply arrives on the board's thread: answer from the io thread.
    template <typename Reply, typename ToJson>
    auto replyLater(ToJson toJson) {
        // Copies of the returned callable share this one holder, so the session is handed back
        // once, when the last copy goes. No new read starts before the reply is sent, so version_
        // and keepAlive_ still belong to the request being answered.
        auto held = std::make_shared<IoHeld>(shared_from_this());
        return [held, toJson](Reply reply) {
            // Runs on the thread that delivers the reply, so it only copies the reply into a
            // posted handler. toJson and the send happen on the io thread.
            net::post(held->session->stream_.get_executor(),
                      [held, toJson, reply] { held->session->sendJson(toJson(reply)); });
        };
    }

    void handle(http::request<http::string_body>&& req) {
        version_ = req.version();
        keepAlive_ = req.keep_alive();
        // RequestFacts holds views, so these strings must live until judge has returned.
        const std::string target(req.target());
        const std::string host(req[http::field::host]);
        const std::string origin(req[http::field::origin]);
        const std::string cookie(req[http::field::cookie]);
        const std::string method(req.method_string());
        const std::string fetchSite(req["Sec-Fetch-Site"]);
        RequestFacts facts{method, target, host, origin, cookie, req.find(http::field::origin) != req.end(),
                           fetchSite, req.count(http::field::host) > 1};
        // Judged before admit, so a refused request never takes one of the kMaxConnections places.
        // A refusal also ends the connection.
        Verdict v = server_.rules->judge(facts);
        if (v != Verdict::Pass) {
            keepAlive_ = false;
            return send(makeResponse(static_cast<http::status>(statusOf(v)), version_, false,
                                     std::string(reasonOf(v)) + "\n", "text/plain; charset=utf-8"));
        }
        if (!admit()) {
            keepAlive_ = false;
            return send(makeResponse(http::status::service_unavailable, version_, false,
                                     "too many connections\n", "text/plain; charset=utf-8"));
        }
        const std::string path(pathOf(target));
        const bool post = req.method() == http::verb::post;
        // What a request gets wrong becomes a 400, other failures a 500. This covers routing and
        // the hand-over to the board, not the later conversion of the board's reply, which runs in
        // a handler of its own.
        try {
            if (post) return handlePost(path, req.body());
            return handleGet(path, target, req.method() == http::verb::head);
        } catch (const Error& e) {
            sendError(http::status::bad_request, e.what());
        } catch (const json::exception& e) {
            sendError(http::status::bad_request, std::string("request is not the JSON expected: ") + e.what());
        } catch (const std::exception& e) {
            sendError(http::status::internal_server_error, e.what());
        }
    }

    void handleGet(const std::string& path, const std::string& target, bool head) {
        auto page = [&](const char* body, const char* type) {
            Response res = makeResponse(http::status::ok, version_, keepAlive_, body, type);
            if (head) res.body().clear();  // Content-Length stays the GET's
            send(std::move(res));
        };
        if (path == "/") {
            // The redirect comes before the site branch, so a Site's front page gets the cookie in
            // the same way as the view's.
            if (queryParameter(target, "token")) {
                // Token from the printed address: into a cookie, and off the address bar.
                Response res = makeResponse(http::status::see_other, version_, keepAlive_, "", "text/plain");
                res.set(http::field::location, "/");
                res.set(http::field::set_cookie, server_.rules->cookieName() + "=" + server_.rules->token().text() +
                                                     "; Path=/; HttpOnly; SameSite=Strict");
                return send(std::move(res));
            }
            if (!server_.site) return page(page::kIndex, "text/html; charset=utf-8");
        }
        // With a site, every remaining path is the site's. The routes below use server_.board,
        // which is null in that case.
        if (server_.site) return answer(server_.site->get(target), head);
        if (path == "/view.js") return page(page::kScript, "text/javascript; charset=utf-8");
        if (path == "/view.css") return page(page::kStyle, "text/css; charset=utf-8");
        // A HEAD request falls through to the 404 at the end, since a stream has no length to
        // report.
        if (path == "/stream" && !head) return startStream();
        if (path == "/frame.jpg") {
            if (!server_.latest) return sendError(http::status::service_unavailable, "no frame yet");
            Response res = makeResponse(http::status::ok, version_, keepAlive_, server_.latest->jpeg, "image/jpeg");
            res.set("X-Frame-Stats", server_.latest->stats);
            if (head) res.body().clear();
            return send(std::move(res));
        }
        if (path == "/api/status") return sendJson(status());
        // Returns as soon as the request is handed over. The answer goes out when the board's
        // reply arrives, and the io thread serves other connections meanwhile.
        if (path == "/api/current")
            return server_.board->readCurrents(replyLater<CurrentReply>([](const CurrentReply& r) {
                json rails = json::array();
                for (int i = 0; i < 5; ++i) rails.push_back({{"millivolts", r.millivolts[i]}, {"microamps", r.microamps[i]}});
                return json{{"result", r.result}, {"text", r.text}, {"rails", rails}, {"total", r.total}};
            }));
        if (path == "/api/focus") {
            if (!server_.focus) return sendError(http::status::not_found, "no focus aid: start the view with --plan");
            return send(makeResponse(http::status::ok, version_, keepAlive_, server_.focus->readout(), "application/json"));
        }
        if (path == "/api/focus/crop.jpg") {
            if (!server_.focus) return sendError(http::status::not_found, "no focus aid: start the view with --plan");
            std::string region(queryParameter(target, "region").value_or(""));
            std::string jpeg = server_.focus->cropJpeg(region, kCropSide);
            if (jpeg.empty()) return sendError(http::status::not_found, "no such region placed, or no frame yet");
            Response res = makeResponse(http::status::ok, version_, keepAlive_, std::move(jpeg), "image/jpeg");
            if (head) res.body().clear();
            return send(std::move(res));
        }
        // Reached by any /api/ path not answered above, so a misspelt one also gets 405 here
        // rather than 404.
        if (path.rfind("/api/", 0) == 0) return sendError(http::status::method_not_allowed, "use POST");
        sendError(http::status::not_found, "no such page");
    }

    void handlePost(const std::string& path, const std::string& text) {
        if (server_.site) return answer(server_.site->post(path, text), false);
        // An empty body counts as {}, so a call without parameters, such as /api/store, needs
        // none. Text that does not parse throws, and handle turns that into a 400.
        json body = text.empty() ? json::object() : json::parse(text);
        if (!body.is_object()) throw Error(kUsage, "request body is not a JSON object");
        const ViewSetup& setup = server_.board->setup();
        // Chip and mode may be left out and then come from the view's setup; the address may not,
        // nor the value when writing.
        auto regRequest = [&](bool write) {
            RegRequest r;
            r.chip = static_cast<int>(numberField(body, "chip", "chip address", 0, 0x3ff, setup.slave));
            r.address = static_cast<int>(numberField(body, "address", "register address", 0, 0x7fffffff));
            // The range spans signed and unsigned 32-bit numbers, so a value can be given either
            // way: -1 and 4294967295 end up as the same 32 bits.
            if (write)
                r.value = static_cast<int>(static_cast<std::uint32_t>(
                    numberField(body, "value", "value", -0x80000000LL, 0xffffffffLL)));
            r.mode = static_cast<int>(numberField(body, "mode", "mode", 0, 0x7fffffff, setup.mode));
            return r;
        };
        auto regJson = [](const RegReply& r) {
            return json{{"result", r.result}, {"value", r.value}, {"text", r.text}, {"readBackDiffers", r.readBackDiffers}};
        };
        if (path == "/api/register/read")
            return server_.board->readRegister(regRequest(false), replyLater<RegReply>(regJson));
        if (path == "/api/register/write") {
            bool readBack = body.value("readBack", false);
            return server_.board->writeRegister(regRequest(true), readBack, replyLater<RegReply>(regJson));
        }
        if (path == "/api/control") {
            std::string which = body.at("control").get<std::string>();
            if (which != "exposure" && which != "gain" && which != "focus")
                throw Error(kUsage, "control is exposure, gain or focus");
            Control c = which == "exposure" ? Control::Exposure : which == "gain" ? Control::Gain : Control::Focus;
            const ListControl& list = c == Control::Exposure ? setup.exposure : c == Control::Gain ? setup.gain : setup.focus;
            if (list.empty())
                throw Error(kUsage, c == Control::Focus ? "no focus registers: start the view with a plan that names them"
                                                        : "the settings file has no " + which + " list");
            // A number above the list's maximum is refused here with a 400, although
            // ListControl::writes would clamp it. The page thus learns that its value was not
            // taken.
            auto value = static_cast<std::uint32_t>(numberField(body, "value", which, 0, list.maximum()));
            return server_.board->setControl(c, value, replyLater<ControlReply>([](const ControlReply& r) {
                return json{{"result", r.result}, {"text", r.text}, {"value", r.value},
                            {"failedAddress", r.failedAddress}};
            }));
        }
        if (path == "/api/store")
            return server_.board->storeFrame(replyLater<StoreReply>([](const StoreReply& r) {
                return json{{"ok", r.ok}, {"error", r.error}, {"raw", r.raw}, {"png", r.png},
                            {"manifest", r.manifest}, {"counter", optionalCounter(r.counter)}};
            }));
        if (path == "/api/focus/peaks" || path == "/api/focus/find") {
            if (!server_.focus) throw Error(kUsage, "no focus aid: start the view with --plan");
            if (path == "/api/focus/peaks") server_.focus->resetPeaks();
            else server_.focus->findAgain();
            return sendJson({{"ok", true}});
        }
        if (path == "/api/display") {
            if (!server_.feed) throw Error(kUsage, "the display has no settings here");
            PictureFeed& feed = *server_.feed;
            if (!body.contains("whiteBalance") && !body.contains("balance"))
                throw Error(kUsage, "display settings are whiteBalance and balance");
            // Handled before whiteBalance, so a source that is refused throws while the on/off
            // switch is still as it was.
            if (body.contains("balance")) {
                const std::string source = body.at("balance").get<std::string>();
                if (source != "grey world" && source != "plan") throw Error(kUsage, "balance is \"grey world\" or \"plan\"");
                // Fails only when the plan is asked for and has no gains. The plan's own reason is
                // given if there is one, otherwise the general hint.
                if (!feed.setPlanSource(source == "plan"))
                    throw Error(kUsage, feed.planBalance().refused.empty()
                                            ? "no white balance of the plan: start the view with a plan that names "
                                              "its golden reference"
                                            : feed.planBalance().refused);
            }
            if (body.contains("whiteBalance")) feed.setWhiteBalance(body.at("whiteBalance").get<bool>());
            return sendJson(displayJson());
        }
        sendError(http::status::not_found, "no such call");
    }

    void answer(const std::optional<Site::Answer>& a, bool head) {
        if (!a) return sendError(http::status::not_found, "no such page");
        Response res = makeResponse(static_cast<http::status>(a->status), version_, keepAlive_, a->body,
                                    a->type.c_str());
        if (head) res.body().clear();
        send(std::move(res));
    }

    // The display's white balance: on or off, which, and the plan's gains
    // or why it has none.
    json displayJson() const {
        if (!server_.feed) return nullptr;
        const PictureFeed& feed = *server_.feed;
        const PlanBalance& plan = feed.planBalance();
        return {{"whiteBalance", feed.whiteBalance()},
                {"balance", feed.planSource() ? "plan" : "grey world"},
                {"planGains", plan.gains ? json(*plan.gains) : json(nullptr)},
                {"planRefused", plan.refused}};
    }

    json status() const {
        const ViewSetup& s = server_.board->setup();
        // One call for all the loop's figures, so the answer is put together from a single
        // returned status.
        LoopStatus l = server_.board->status();
        return {
            {"board", server_.board->boardName()},
            {"width", s.format.width},
            {"height", s.format.height},
            {"bits", s.format.bits},
            {"bayer", bayerName(s.format.bayer)},
            {"slave", s.slave},
            {"mode", s.mode},
            {"exposure", controlJson(s.exposure, l.exposure)},
            {"gain", controlJson(s.gain, l.gain)},
            {"focus", controlJson(s.focus, l.focus)},
            {"focusAid", server_.focus != nullptr},
            {"whiteBalance", server_.feed && server_.feed->whiteBalance()},
            {"display", displayJson()},
            {"grabbed", l.grabbed},
            {"failedGrabs", l.failedGrabs},
            {"missed", l.missed},
            {"repeated", l.repeated},
            {"restarts", l.restarts},
            {"counter", optionalCounter(l.counter)},
            {"grabRate", l.grabRate},
            {"sensorRate", l.sensorRate},
            {"grabError", l.grabError},
            {"viewers", server_.streams.size()},
        };
    }

    void startStream() {
        http::response<http::empty_body> res{http::status::ok, version_};
        res.set(http::field::server, "zorvcap");
        res.set(http::field::content_type, std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary);
        secure(res);
        // The response has no length, so the end of the connection is what ends the stream.
        res.keep_alive(false);
        auto owned = std::make_shared<http::response<http::empty_body>>(std::move(res));
        // The serializer refers to *owned, and the write refers to the serializer. The handler
        // captures both to keep them until the header is out.
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*owned);
        writing_ = true;
        stream_.expires_after(kWriteTimeout);
        http::async_write_header(stream_, *serializer,
                                 [self = shared_from_this(), owned, serializer](beast::error_code ec, std::size_t) {
                                     self->writing_ = false;
                                     if (ec) return self->close();
                                     // Joins the list only once the header is written, so no frame
                                     // can be offered ahead of it. From here on the list keeps the
                                     // session alive between frames. No read is pending on a
                                     // stream, so a client that has left is noticed when a write
                                     // fails.
                                     self->server_.streams.push_back(self);
                                     // Sends a picture at once instead of leaving the client blank
                                     // until the next publish.
                                     if (self->server_.latest) self->offer(self->server_.latest);
                                 });
    }

    void writeFrame() {
        // Frame numbers must rise: after 12 has been sent, another offer of 12 is passed over.
        // sending_ keeps the last frame after its write for this comparison.
        if (!pending_ || (sending_ && pending_->number <= sending_->number)) return;
        sending_ = std::move(pending_);
        pending_.reset();
        writing_ = true;
        static const char crlf[] = "\r\n";
        // The buffers only point into the frame and the static crlf. sending_ must not change
        // until the write completes, which writing_ ensures by making offer store the frame and
        // nothing more.
        std::array<net::const_buffer, 3> parts{net::buffer(sending_->partHead), net::buffer(sending_->jpeg),
                                               net::buffer(crlf, 2)};
        stream_.expires_after(kWriteTimeout);
        net::async_write(stream_, parts, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->close();  // gone or too slow for the timeout
            // Takes up a frame that was offered during the write, if there is one; otherwise the
            // session rests in the stream list until the next offer.
            self->writeFrame();
        });
    }

    beast::tcp_stream stream_;
    // The cap is one largest header plus one largest body, which bounds the memory a connection
    // can fill with unread input.
    beast::flat_buffer buffer_{kHeaderLimit + kBodyLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    ViewServer::Impl& server_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool writing_ = false;
    bool admitted_ = false;
    // pending_ is the next frame to write, sending_ the one being written or last written. Frames
    // are shared between clients, not copied for each.
    std::shared_ptr<const EncodedFrame> pending_, sending_;
};

void ViewServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed, so the chain of accepts ends here. After any other error the
        // next accept is still started, and one failed connection does not stop the server.
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            makeRoomToWait();
            auto session = std::make_shared<Session>(std::move(socket), *this);
            waiting.push_back(session);
            session->read();
        }
        accept();
    });
}

void ViewServer::Impl::makeRoomToWait() {
    auto gone = [](const std::weak_ptr<Session>& w) {
        auto s = w.lock();
        return !s || s->admitted();
    };
    // Sessions that ended or were admitted leave first, so only those still waiting count towards
    // the cap.
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), gone), waiting.end());
    // Leaves room for the newcomer: with 256 waiting, the oldest is closed and 255 remain before
    // the new one is added.
    while (waiting.size() >= static_cast<std::size_t>(kMaxWaiting)) {
        if (auto oldest = waiting.front().lock()) oldest->close();
        waiting.pop_front();
    }
}

ViewServer::ViewServer(const std::string& bindAddress, unsigned short port, AccessToken token, BoardLoop& board)
    : impl_(std::make_unique<Impl>(bindAddress, port, std::move(token), &board, nullptr)) {}

ViewServer::ViewServer(const std::string& bindAddress, unsigned short port, AccessToken token, Site& site)
    : impl_(std::make_unique<Impl>(bindAddress, port, std::move(token), nullptr, &site)) {}

ViewServer::~ViewServer() { stop(); }

unsigned short ViewServer::port() const { return impl_->port; }

std::string ViewServer::address() const {
    // An IPv6 address needs brackets before the port: ::1 becomes [::1]. A wildcard address is no
    // host a browser can open, so loopback is printed in its place.
    std::string host = impl_->bind.find(':') != std::string::npos ? "[" + impl_->bind + "]" : impl_->bind;
    if (host == "0.0.0.0" || host == "[::]") host = "127.0.0.1";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->rules->token().text();
}

void ViewServer::attach(FocusMeter* focus, PictureFeed* feed) {
    // Plain writes without a lock, which is sound only because the io thread does not exist yet.
    impl_->focus = focus;
    impl_->feed = feed;
}

void ViewServer::start() {
    // Queued before the thread starts, since run() returns at once when the io context has no
    // work.
    impl_->accept();
    impl_->thread = std::thread([this] {
        // One request gone wrong ends its connection, never the server.
        for (;;) {
            try {
                // An exception from a handler leaves run(), which may be called again without a
                // restart and goes on with the remaining handlers. A normal return means the
                // context was stopped or has run out of work.
                impl_->ioc.run();
                return;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "zorvcap: view: request failed: %s\n", e.what());
            }
        }
    });
}

void ViewServer::stop() {
    // Never started or already stopped: nothing to do. This lets the destructor call stop after
    // the owner has done so.
    if (!impl_->thread.joinable()) return;
    // The acceptor and the stream list belong to the io thread, so they are closed and cleared
    // there. Stopping the context comes last; handlers still queued are then not run but destroyed
    // with the context.
    net::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->streams.clear();
        impl_->ioc.stop();
    });
    impl_->thread.join();
}

void ViewServer::publish(std::shared_ptr<const EncodedFrame> frame) {
    // Posting returns at once, so the caller never waits for a client. Frames published before
    // start stay queued until the io thread runs.
    net::post(impl_->ioc, [this, frame = std::move(frame)] {
        impl_->latest = frame;
        // A copy: offering may close a stream, which leaves the list.
        auto streams = impl_->streams;
        for (auto& s : streams) s->offer(frame);
    });
}

}  // namespace zorvcap::view
