// The mDNS browser of the system's Avahi daemon: browses and resolves on Avahi's own thread and
// keeps each resolved service, its addresses gathered across resolutions.
#include "discovery/scan.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <list>
#include <map>
#include <mutex>

namespace zuvo::app::discovery {

namespace {

// The caller's thread runs browse() and resolved(), while on_browse() and on_resolve() run on the
// poll's thread. The poll lock covers calls into Avahi and the growth of types_; mutex_ covers
// order_ and services_.
class AvahiBrowser final : public MdnsBrowser {
public:
    static std::unique_ptr<MdnsBrowser> create() {
        std::unique_ptr<AvahiBrowser> b(new AvahiBrowser);
        b->poll_ = avahi_threaded_poll_new();
        if (!b->poll_)
            return nullptr;
        int error = 0;
        // Without a running daemon this fails at once, and the scan reports mDNS as unavailable.
        b->client_ = avahi_client_new(
            avahi_threaded_poll_get(b->poll_), AvahiClientFlags(0),
            [](AvahiClient*, AvahiClientState, void*) {}, nullptr, &error);
        // On either failure the unique_ptr destroys the half-built object. running_ is still false
        // then, so the destructor does not stop a thread that never started.
        if (!b->client_ || avahi_threaded_poll_start(b->poll_) < 0)
            return nullptr;
        b->running_ = true;
        return b;
    }

    ~AvahiBrowser() override {
        // The thread has to stop first: after that no callback can run, so the client, and then
        // the poll it uses, can be freed without a lock.
        if (running_)
            avahi_threaded_poll_stop(poll_);
        // Freeing the client frees its browsers and resolvers.
        if (client_)
            avahi_client_free(client_);
        if (poll_)
            avahi_threaded_poll_free(poll_);
    }

    bool browse(const std::string& type) override {
        // The poll thread is already running, so the client may be used only under this lock.
        // on_browse() cannot run for the new browser before the unlock.
        avahi_threaded_poll_lock(poll_);
        auto& ctx = types_.emplace_back(Type{this, type});
        auto* sb =
            avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                      nullptr, AvahiLookupFlags(0), &AvahiBrowser::on_browse, &ctx);
        avahi_threaded_poll_unlock(poll_);
        return sb != nullptr;
    }

    std::vector<ResolvedService> resolved(const std::string& type) override {
        std::lock_guard lock(mutex_);
        std::vector<ResolvedService> out;
        // Walking order_ instead of the map returns services in the order they were first
        // resolved. A key enters order_ together with its map entry, under the same mutex, so at()
        // finds it.
        for (const auto& key : order_)
            if (key.first == type)
                out.push_back(services_.at(key));
        return out;
    }

private:
    struct Type {
        AvahiBrowser* self;
        std::string type;
    };
    using Key = std::pair<std::string, std::string>; // type, service name and domain

    AvahiBrowser() = default;

    static void on_browse(AvahiServiceBrowser* sb, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char* type,
                          const char* domain, AvahiLookupResultFlags, void* data) {
        // A removal does not take back what was already resolved.
        if (event != AVAHI_BROWSER_NEW)
            return;
        auto* ctx = static_cast<Type*>(data);
        // The resolver is not stored, because on_resolve() receives it and frees it. One is
        // started for each interface and protocol a service appears on, which is how one service
        // gathers several addresses.
        avahi_service_resolver_new(avahi_service_browser_get_client(sb), interface, protocol, name,
                                   type, domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                   &AvahiBrowser::on_resolve, ctx);
    }

    static void on_resolve(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol,
                           AvahiResolverEvent event, const char* name, const char*,
                           const char* domain, const char* host_name, const AvahiAddress* address,
                           std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                           void* data) {
        auto* ctx = static_cast<Type*>(data);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            ctx->self->add(ctx->type, std::string(name ? name : "") + "." + (domain ? domain : ""),
                           host_name ? host_name : "", port, text, txt);
        }
        // Freed after its first event, found or failed, so one resolver adds at most one address.
        avahi_service_resolver_free(r);
    }

    void add(const std::string& type, const std::string& service, const char* host_name,
             std::uint16_t port, const char* address, AvahiStringList* txt) {
        std::lock_guard lock(mutex_);
        const Key key{type, service};
        // Host name, port and TXT pairs come from the first resolution; a later one with the same
        // key adds only its address.
        auto [it, fresh] = services_.try_emplace(key);
        if (fresh) {
            order_.push_back(key);
            it->second.host_name = host_name;
            it->second.port = port;
            for (auto* t = txt; t; t = avahi_string_list_get_next(t)) {
                char* k = nullptr;
                char* v = nullptr;
                std::size_t size = 0;
                if (avahi_string_list_get_pair(t, &k, &v, &size) != 0)
                    continue;
                // A key without "=" has a null value and is stored with an empty text. The size is
                // passed along because a TXT value may contain zero bytes.
                it->second.txt.emplace_back(k ? k : "", v ? std::string(v, size) : "");
                avahi_free(k);
                avahi_free(v);
            }
        }
        // Repeats are kept here; mdns_probe_addresses() removes them later.
        it->second.addresses.emplace_back(address);
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    std::list<Type> types_; // stable addresses for the callbacks
    std::mutex mutex_;
    std::vector<Key> order_;
    std::map<Key, ResolvedService> services_;
};

} // namespace

MdnsBrowserFactory avahi_browser_factory() {
    return [] { return AvahiBrowser::create(); };
}

} // namespace zuvo::app::discovery
