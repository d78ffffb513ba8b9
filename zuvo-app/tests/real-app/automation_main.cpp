// The test build of zuvo-app: the real shell, drivable by WebKitWebDriver when started with
// --automation, plus one command that tests use to push events through the real sink.
#include "shell/app.hpp"

#include <boost/json.hpp>

#include <cstring>
#include <thread>

namespace {

using namespace zuvo::app;

// `test_emit` {event, count, size}: emits `count` events {i, data} from a thread of its own,
// waiting for the sink before each as a socket reader does; answers once all are queued.
class TestCommands final : public CommandInvoker {
public:
    TestCommands(CommandInvoker& next, EventSink& sink) : next_(next), sink_(sink) {}

    void invoke(std::string name, boost::json::value args, Reply reply) override {
        if (name != "test_emit")
            return next_.invoke(std::move(name), std::move(args), std::move(reply));
        const auto* o = args.if_object();
        const auto* event = o ? o->if_contains("event") : nullptr;
        if (!event || !event->is_string())
            return reply(CommandReply::failure("test_emit needs an event name"));
        const auto count = o->contains("count") ? o->at("count").to_number<std::int64_t>() : 1;
        const auto size = o->contains("size") ? o->at("size").to_number<std::int64_t>() : 0;
        std::thread([this, name = std::string(event->get_string()), count, size,
                     reply = std::move(reply)] {
            const boost::json::string data(static_cast<std::size_t>(size), 'x');
            for (std::int64_t i = 0; i < count; ++i) {
                sink_.wait_ready();
                sink_.emit(name, boost::json::object{{"i", i}, {"data", data}});
            }
            reply(CommandReply::success(boost::json::object{{"emitted", count}}));
        }).detach();
    }

private:
    CommandInvoker& next_;
    EventSink& sink_;
};

} // namespace

int main(int argc, char** argv) {
    shell::RunOptions options;
    // The driver passes --automation; it is not an argument of the app itself.
    int out = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        else
            argv[out++] = argv[i];
    }
    argv[out] = nullptr;
    options.wrap_commands = [](CommandInvoker& next,
                               EventSink& sink) -> std::unique_ptr<CommandInvoker> {
        return std::make_unique<TestCommands>(next, sink);
    };
    return shell::run(out, argv, options);
}
