#include "shell/event_batcher.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using zuvo::app::EventBatcher;

namespace event_batcher_test {

// A main loop that runs posted work only when the test turns it, and a page that takes
// batches only when the test says so.
struct Loop {
    struct Job {
        std::function<void()> fn;
        unsigned delay_ms;
    };
    std::mutex mu;
    std::vector<Job> jobs;
    std::vector<std::string> batches;                      // the JSON text of each
    std::vector<std::pair<std::string, std::string>> outs; // the output meta and text of each
    std::vector<std::function<void(bool)>> pending_done;

    EventBatcher::Post post() {
        return [this](std::function<void()> fn, unsigned delay) {
            std::lock_guard lock(mu);
            jobs.push_back({std::move(fn), delay});
        };
    }
    EventBatcher::Deliver deliver() {
        return [this](const EventBatcher::Batch& batch, std::function<void(bool)> done) {
            batches.push_back(batch.json);
            outs.emplace_back(batch.meta, batch.out);
            pending_done.push_back(std::move(done));
        };
    }
    // Runs what was posted before this turn; returns the delays of what ran.
    std::vector<unsigned> turn() {
        std::vector<Job> now;
        {
            std::lock_guard lock(mu);
            now.swap(jobs);
        }
        std::vector<unsigned> delays;
        for (auto& j : now) {
            delays.push_back(j.delay_ms);
            j.fn();
        }
        return delays;
    }
    void page_takes(bool taken = true) {
        ASSERT_FALSE(pending_done.empty());
        auto done = std::move(pending_done.front());
        pending_done.erase(pending_done.begin());
        done(taken);
    }
};

} // namespace event_batcher_test
using namespace event_batcher_test;

TEST(EventBatcher, EventsFromManyThreadsArriveAsOneBatchPerTurnInOrderPerThread) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                sink.emit("zuvo:test", boost::json::array{t, i});
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(loop.jobs.size(), 1u); // one flush scheduled, however many events
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 1u);
    auto batch = boost::json::parse(loop.batches[0]).as_array();
    ASSERT_EQ(batch.size(), 200u);
    std::vector<int> next(4, 0);
    for (const auto& e : batch) {
        EXPECT_EQ(e.as_array()[0].as_string(), "zuvo:test");
        const auto& p = e.as_array()[1].as_array();
        EXPECT_EQ(p[1].as_int64(), next[p[0].as_int64()]++);
    }
}

TEST(EventBatcher, OneBatchInFlightAtATime) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver());
    sink.emit("zuvo:a", "first");
    loop.turn();
    sink.emit("zuvo:b", "second");
    sink.emit("zuvo:c", nullptr);
    EXPECT_TRUE(loop.turn().empty()); // nothing scheduled while the page holds a batch
    EXPECT_EQ(loop.batches.size(), 1u);
    loop.page_takes();
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(loop.batches[1], R"([["zuvo:b","second"],["zuvo:c",null]])");
    loop.page_takes();
    EXPECT_TRUE(loop.turn().empty());
    EXPECT_EQ(sink.waiting_bytes(), 0u);
}

TEST(EventBatcher, ReadersWaitWhileTooManyBytesWaitAndGoOnOnceThePageTookThem) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.waiting_bytes = 40, .batch_bytes = 1000});
    const std::string row = R"(["zuvo:o","0123456789"])"; // 23 bytes
    int ready = 0;
    sink.emit("zuvo:o", "0123456789");
    sink.when_ready([&] { ++ready; }); // 23 < 40: at once
    EXPECT_EQ(ready, 1);
    sink.emit("zuvo:o", "0123456789"); // 46 bytes wait: the limit is reached
    EXPECT_EQ(sink.waiting_bytes(), 2 * row.size());
    sink.when_ready([&] { ++ready; });
    sink.when_ready([&] { ++ready; });
    EXPECT_EQ(ready, 1);
    loop.turn(); // handed to the page, but not taken yet: still waiting
    EXPECT_EQ(ready, 1);
    loop.page_takes();
    EXPECT_EQ(ready, 3);
    EXPECT_EQ(sink.waiting_bytes(), 0u);
}

TEST(EventBatcher, ABlockedReaderThreadIsReleasedByThePage) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.waiting_bytes = 10, .batch_bytes = 1000});
    sink.emit("zuvo:o", "more than ten bytes");
    std::atomic<bool> released{false};
    std::thread reader([&] {
        sink.wait_ready();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released);
    loop.turn();
    loop.page_takes();
    reader.join();
    EXPECT_TRUE(released);
}

TEST(EventBatcher, ARefusedBatchIsOfferedAgainLaterBeforeNewerEvents) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.retry_ms = 50});
    sink.emit("zuvo:a", 1);
    loop.turn();
    sink.emit("zuvo:b", 2);
    loop.page_takes(false); // the page had no bridge yet
    EXPECT_EQ(loop.turn(), std::vector<unsigned>{50});
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(loop.batches[1], loop.batches[0]);
    loop.page_takes();
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 3u);
    EXPECT_EQ(loop.batches[2], R"([["zuvo:b",2]])");
}

TEST(EventBatcher, ABatchStopsGrowingPastItsSizeButHoldsAtLeastOneEvent) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.batch_bytes = 26});
    sink.emit("zuvo:big", boost::json::string(100, 'x'));
    sink.emit("zuvo:s", 1);
    sink.emit("zuvo:s", 2);
    sink.emit("zuvo:s", 3);
    loop.turn();
    loop.page_takes();
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(boost::json::parse(loop.batches[0]).as_array().size(), 1u);
    EXPECT_EQ(loop.batches[1], R"([["zuvo:s",1],["zuvo:s",2]])"); // 26 bytes: full
}

TEST(EventBatcher, CloseReleasesReadersAndDropsEvents) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.waiting_bytes = 1});
    sink.emit("zuvo:a", 1);
    int ready = 0;
    sink.when_ready([&] { ++ready; });
    sink.close();
    EXPECT_EQ(ready, 1);
    sink.emit("zuvo:b", 2);
    sink.when_ready([&] { ++ready; });
    EXPECT_EQ(ready, 2);
    loop.turn();
    EXPECT_TRUE(loop.batches.empty());
}

// Dropping what waits leaves the batch in flight alone, releases the readers, and later events
// still reach the page in order.
TEST(EventBatcher, DroppingWhatWaitsKeepsTheBatchInFlight) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.waiting_bytes = 40, .batch_bytes = 10});
    const std::string row = R"(["zuvo:o","0123456789"])"; // 23 bytes
    sink.emit("zuvo:o", "0123456789");
    loop.turn(); // in flight, never taken
    sink.emit("zuvo:o", "abcdefghij");
    sink.emit("zuvo:o", "klmnopqrst");
    int ready = 0;
    sink.when_ready([&] { ++ready; });
    EXPECT_EQ(ready, 0);
    sink.drop_waiting();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(sink.waiting_bytes(), row.size());
    sink.emit("zuvo:o", "after");
    loop.page_takes();
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(loop.batches[0], "[" + row + "]");
    EXPECT_EQ(loop.batches[1], R"([["zuvo:o","after"]])");
}

// A new page after the old one's web process ended: everything for the old page goes, its late
// answer changes nothing, waiting readers go on, and the new page gets the next events.
TEST(EventBatcher, ARestartForgetsTheOldPage) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver(), {.waiting_bytes = 40, .batch_bytes = 10});
    sink.emit("zuvo:o", "0123456789");
    loop.turn(); // in flight to the old page
    sink.emit("zuvo:o", "abcdefghij");
    int ready = 0;
    sink.when_ready([&] { ++ready; });
    EXPECT_EQ(ready, 0);
    sink.restart();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(sink.waiting_bytes(), 0u);
    sink.emit("zuvo:o", "new");
    loop.turn(); // not held back by the old page's batch
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(loop.batches[1], R"([["zuvo:o","new"]])");
    loop.page_takes(false); // the old page's answer, late
    loop.turn();
    EXPECT_EQ(loop.batches.size(), 2u); // nothing offered again
    EXPECT_EQ(sink.waiting_bytes(), std::string(R"(["zuvo:o","new"])").size());
    loop.page_takes();
    EXPECT_EQ(sink.waiting_bytes(), 0u);
}

// Terminal output goes beside the JSON as plain text, in order among the other events, its
// lengths counted as the page counts them; a batch of output alone has no JSON to parse; text
// with NUL stays a JSON event.
TEST(EventBatcher, OutputTravelsAsPlainTextInOrder) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver());
    const std::string text = "\x1b[32mok\x1b[0m \"q\" \\ \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\r\n";
    sink.emit_output("s1", 7, text);
    sink.emit("zuvo:a", 1);
    sink.emit_output("s2", 8, "b");
    sink.emit_output("s1", 9, std::string("n\0l", 3));
    const std::string with_nul = R"(["zuvo:output",{"data":"n\u0000l","seq":9,"session_id":"s1"}])";
    const std::string a = R"(["zuvo:a",1])";
    EXPECT_EQ(sink.waiting_bytes(), 2 + text.size() + a.size() + 2 + 1 + with_nul.size());
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 1u);
    EXPECT_EQ(loop.batches[0], "[0," + a + ",1," + with_nul + "]");
    // 18 ASCII characters, é and € (one unit each), the emoji (two), and \r\n.
    EXPECT_EQ(loop.outs[0].first, "s1 7 24\ns2 8 1\n");
    EXPECT_EQ(loop.outs[0].second, text + "b");
    loop.page_takes();
    EXPECT_EQ(sink.waiting_bytes(), 0u);

    sink.emit_output("s3", 18446744073709551615ull, "x");
    sink.emit_output("s3", 1, "");
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 2u);
    EXPECT_EQ(loop.batches[1], "");
    EXPECT_EQ(loop.outs[1].first, "s3 18446744073709551615 1\ns3 1 0\n");
    EXPECT_EQ(loop.outs[1].second, "x");
}

// A list of lines travels beside the JSON too, in order among output: the event names the key
// they fill, its meta line gives their count and length. Lines holding a line feed or NUL, and
// an empty list, go inside the JSON, keys in order.
TEST(EventBatcher, LinesTravelAsPlainTextBesideTheirEvent) {
    Loop loop;
    EventBatcher sink(loop.post(), loop.deliver());
    const std::vector<std::string> lines{"a\rb", "", "\xf0\x9f\x98\x80 \xc3\xa9", "\"q\" \\", ""};
    sink.emit_output("s1", 3, "o");
    sink.emit_lines("zuvo:h", boost::json::object{{"more", false}, {"session_id", "s1"}}, "lines",
                    lines);
    sink.emit_lines("zuvo:h", boost::json::object{{"a", 1}, {"z", 2}}, "m",
                    {"x\ny", std::string("n\0l", 3)});
    sink.emit_lines("zuvo:h", boost::json::object{{"session_id", "s2"}}, "lines", {});
    sink.emit_lines("zuvo:h", boost::json::object{{"session_id", "s3"}}, "lines", {""});
    sink.emit_output("s1", 4, "p");
    loop.turn();
    ASSERT_EQ(loop.batches.size(), 1u);
    EXPECT_EQ(loop.batches[0], "[0,"
                               R"(["zuvo:h",{"more":false,"session_id":"s1"},"lines"],)"
                               R"(["zuvo:h",{"a":1,"m":["x\ny","n\u0000l"],"z":2}],)"
                               R"(["zuvo:h",{"lines":[],"session_id":"s2"}],)"
                               R"(["zuvo:h",{"session_id":"s3"},"lines"],1])");
    // "a\rb" 3, "" 0, the emoji (two units), a space and é 4, "\"q\" \\" 5, "" 0: 12, and four
    // line feeds between five lines.
    EXPECT_EQ(loop.outs[0].first, "s1 3 1\n5 16\n1 0\ns1 4 1\n");
    EXPECT_EQ(loop.outs[0].second, "oa\rb\n\n\xf0\x9f\x98\x80 \xc3\xa9\n\"q\" \\\np");
    loop.page_takes();
    EXPECT_EQ(sink.waiting_bytes(), 0u);
}
