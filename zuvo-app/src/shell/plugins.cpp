#include "shell/plugins.hpp"

#include "commands/args.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>

namespace zuvo::app {

void Plugins::add(std::string name, Handler handler) {
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

void Plugins::invoke(std::string name, boost::json::value args, Reply reply) {
    auto it = handlers_.find(name);
    if (it == handlers_.end())
        return reply(CommandReply::failure(fmt::format("Command {} not found", name)));
    it->second(std::move(args), std::move(reply));
}

void DeepLinks::add(std::vector<std::string> links) {
    if (links.empty())
        return;
    std::lock_guard lock(mu_);
    current_ = std::move(links);
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
    std::lock_guard lock(mu_);
    return current_;
}

bool opens_externally(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme;
    for (char c : url.substr(0, colon))
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https")
        return rest.starts_with("//") && rest.size() > 2;
    return (scheme == "mailto" || scheme == "tel") && !rest.empty();
}

void add_app_plugins(Plugins& plugins, const DeepLinks& links, OpenUri open_uri) {
    plugins.add("plugin:deep-link|get_current",
                [&links](boost::json::value, CommandInvoker::Reply reply) {
                    auto current = links.current();
                    if (!current)
                        return reply(CommandReply::success(nullptr));
                    boost::json::array out;
                    for (auto& l : *current)
                        out.emplace_back(l);
                    reply(CommandReply::success(std::move(out)));
                });
    plugins.add("plugin:opener|open_url",
                [open = std::move(open_uri)](boost::json::value args, CommandInvoker::Reply reply) {
                    using namespace commands;
                    Call call{"plugin:opener|open_url", std::nullopt};
                    if (auto* o = args.if_object())
                        call.args = std::move(*o);
                    else
                        call.args.emplace();
                    ArgValues<Req<Text>> values;
                    if (auto err = read_args(call, values, Req<Text>{"url"}))
                        return reply(CommandReply::failure(std::move(*err)));
                    const std::string& url = std::get<0>(values);
                    if (!opens_externally(url)) {
                        // The address is the page's text and may hold anything private: only its
                        // length.
                        spdlog::warn("opener: refused an address ({} bytes)", url.size());
                        return reply(CommandReply::failure("opening this address is not allowed"));
                    }
                    if (auto r = open(url); !r)
                        return reply(CommandReply::failure(
                            fmt::format("failed to open URL: {}", r.error().message())));
                    reply(CommandReply::success(nullptr));
                });
}

} // namespace zuvo::app
