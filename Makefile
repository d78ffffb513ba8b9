# Thin wrapper over CMake: `make run` and `make test` install what is missing, build and go.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15
JOBS ?= $(shell nproc)
# RelWithDebInfo for developers; CI passes BUILD_TYPE=CI (no debug information).
BUILD_TYPE ?= RelWithDebInfo
# ON: the main build also builds and runs the libraries' own tests. CI passes OFF: it builds and
# runs them in the sanitizer build (`make sanitize`) instead.
LIB_TESTS ?= ON

# JOBS: parallel build and test jobs (all cores by default), e.g. `make test JOBS=4`.
.PHONY: deps configure build commands-ts run cli package test sanitize fuzz-smoke bench bench-cli bench-app bench-app-sessions bench-app-chats bench-app-download bench-app-diff format clean

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DZUVO_LIB_TESTS=$(LIB_TESTS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Writes the page's command declarations (zuvo-app/frontend/src/bridge/commands.ts) from the
# app's command table; the build fails while they differ.
commands-ts: configure
	@cmake --build $(BUILD) -j $(JOBS) --target commands-ts

# Builds the desktop app alone and starts it (needs a graphical session). The app ends quietly
# on Ctrl+C or a stop signal, and so does this.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app
	@$(BUILD)/zuvo-app/zuvo-app

# Runs the command-line tool: `make cli ARGS="ls --host node1"`; without ARGS, its help.
ARGS ?= --help
cli: build
	@$(BUILD)/zuvo-client/zuvo $(ARGS)

# The Debian package and the tarball of the same tree, in $(BUILD)/packages/, from the programs
# built here (zuvo_<version>_amd64.deb, zuvo-<version>-linux-x64-tar.tar.gz).
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app zuvo
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/packages >/dev/null
	@ls $(BUILD)/packages/*.deb $(BUILD)/packages/*.tar.gz

test: build
	@ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The libraries' tests under AddressSanitizer and UndefinedBehaviorSanitizer (g++).
sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DZUVO_SANITIZE=ON -DZUVO_LIBS_ONLY=ON -DZUVO_LIB_TESTS=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# Each libFuzzer target for a short while, from its seed corpus, $(JOBS) at a time. The clang
# build compiles only the fuzz targets and what they link.
fuzz-smoke: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DZUVO_FUZZ=ON -DZUVO_LIBS_ONLY=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@python3 fuzz/gen_server_message.py --check
	@./scripts/fuzz-smoke $(FUZZ_BUILD)/fuzz fuzz/corpus $(FUZZ_SECONDS) $(JOBS)

# Benchmarks run pinned to these CPUs when set (taskset -c), e.g. `make bench-cli BENCH_CPUS=12-14`
# on a machine others build on.
BENCH_CPUS ?=
BENCH_RUN = $(if $(BENCH_CPUS),taskset -c $(BENCH_CPUS))
# Further arguments for the app benchmarks, e.g. BENCH_ARGS="--parts output,anchors".
BENCH_ARGS ?=

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo_bench
	@$(BENCH_RUN) $(BUILD)/bench/zuvo_bench

# Whole-process figures of the command-line tool against the fake daemon on loopback; start-up
# times by hyperfine (Debian package `hyperfine`; left out without it).
bench-cli: build
	@cmake --build $(BUILD) -j $(JOBS) --target tcp_connect ws_exchange ws_exchange_c run_stats
	@$(BENCH_RUN) node bench/cli_bench.js --zuvo $(BUILD)/zuvo-client/zuvo --tcp-connect $(BUILD)/bench/tcp_connect \
		--ws-exchange $(BUILD)/bench/ws_exchange --ws-exchange-c $(BUILD)/bench/ws_exchange_c \
		--run-stats $(BUILD)/bench/run_stats

# Start-up and memory of the desktop app beside a bare WebKitGTK window, under Xvfb.
bench-app: build
	@cmake --build $(BUILD) -j $(JOBS) --target bare_webkit
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app --bare $(BUILD)/bench/bare_webkit

# Terminal figures of the desktop app (attach, output, keystrokes also during a flood, memory
# with 20 sessions, and with their buffers full of one-line chunks) against the fake daemon,
# each beside its anchor; BENCH_MINUTES of output for the memory part.
BENCH_MINUTES ?= 3
bench-app-sessions: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_sessions_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation --minutes $(BENCH_MINUTES) $(BENCH_ARGS)

# Memory across reconnects: 20 idle sessions on the screen, 200 quick drops of the connection,
# the private memory and the page's own counts after every 20.
.PHONY: bench-app-reconnect
bench-app-reconnect: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_reconnect_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation $(BENCH_ARGS)

# A chat transcript of 10,000 streamed lines: parse and first render and memory, beside the same
# lines as plain text.
bench-app-chats: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_chats_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation $(BENCH_ARGS)

# The cluster view with 50 nodes and a metrics sample per node each second, beside the same
# app showing another view, in alternating phases.
.PHONY: bench-app-cluster
bench-app-cluster: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_cluster_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation $(BENCH_ARGS)

# A 5 MB patch in the git panel: split and first render, and a jump to its middle, beside the
# same text in one <pre>; and how many of its lines are in the page.
bench-app-diff: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_diff_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation $(BENCH_ARGS)

# A 512 MiB chunked download by the desktop app beside a bare WebSocket client reading the same
# chunks, and the app's memory before and at its peak during each of five downloads.
bench-app-download: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zuvo-app-automation
	@$(BENCH_RUN) dbus-run-session -- xvfb-run -a -s "-screen 0 1400x1000x24" node bench/app_download_bench.mjs \
		--app $(BUILD)/zuvo-app/zuvo-app-automation $(BENCH_ARGS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
