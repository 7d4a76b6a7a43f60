# Kesto: `make run` opens the desktop program, `make run-runtime` starts the
# runtime alone, `make test` runs every test.
# Both install what they need first (scripts/setup, scripts/build-engine):
# `make run` only the run-time packages and targets, `make test` the test tools too.

BUILD ?= build
SANITIZE_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTO_WERROR=ON

# The engine, built once into its cache and then reused: the path of llama-server,
# and the configure flag that points a test build at the llama.cpp tree it came from.
# Both are read after `engine` has built it, so they only look it up.
ENGINE_SERVER = $$($(CURDIR)/scripts/build-engine | tail -n 1)
ENGINE_TREE = -DKESTO_LLAMA_SRC="$$($(CURDIR)/scripts/build-engine --source | tail -n 1)"

.PHONY: all setup setup-test build build-test page engine run run-runtime dist test test-ctest \
	test-page test-journeys test-desktop-journeys test-sanitize test-thread bench lint format fuzz

all: build

# Debian packages by what needs them; see scripts/setup for the groups.
setup:
	@scripts/setup run

setup-test:
	@scripts/setup run test

# The run-time targets only: no test binaries, no test tools. The page first:
# the desktop program embeds dist/ when it is built.
build: setup
	@$(MAKE) --no-print-directory page
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKESTO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Everything, tests included. The engine comes first: the test tools are built
# from its llama.cpp tree, and configuring fails without it.
build-test: setup-test engine
	@$(MAKE) --no-print-directory page
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKESTO_TESTS=ON $(ENGINE_TREE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The page: type check and bundle into dist/, which the desktop program embeds.
page: setup
	@cd web && npm run --silent build -- --logLevel warn

# The desktop program finds the engine at bin/engine/llama-server beside it.
engine: setup
	@KESTO_ENGINE_JOBS=$${KESTO_ENGINE_JOBS:-$(JOBS)} scripts/build-engine >/dev/null
	@mkdir -p $(BUILD)/bin/engine
	@ln -sfn "$(ENGINE_SERVER)" $(BUILD)/bin/engine/llama-server

run: build engine
	$(BUILD)/bin/kesto

# The relocatable install folder and its archive, in $(PACKAGE): unpack it
# anywhere and start kesto; its install.sh adds it to the application menu.
# scripts/sign-update signs the archive as an update package.
PACKAGE ?= $(BUILD)/package
dist: build engine
	@scripts/make-dist $(BUILD) $(PACKAGE)

run-runtime: build engine
	KESTO_LLAMA_SERVER="$(ENGINE_SERVER)" $(BUILD)/bin/kesto-runtime

# Every suite runs, also after one failed; each ends with one plain line,
# "NAME: N passed, N failed" (scripts/run-suite), and `make test` fails when
# any suite did.
test: build-test
	@failed=0; \
	scripts/run-suite "runtime and shell" $(MAKE) --no-print-directory test-ctest || failed=1; \
	scripts/run-suite "runtime under sanitizers" $(MAKE) --no-print-directory test-sanitize || failed=1; \
	scripts/run-suite "thread sanitizer" $(MAKE) --no-print-directory test-thread || failed=1; \
	scripts/run-suite "page" $(MAKE) --no-print-directory test-page || failed=1; \
	scripts/run-suite "journeys" $(MAKE) --no-print-directory test-journeys || failed=1; \
	scripts/run-suite "desktop journeys" $(MAKE) --no-print-directory test-desktop-journeys || failed=1; \
	exit $$failed

# The unit and integration tests of the runtime and the shell (after build-test).
test-ctest:
	cd $(BUILD) && KESTO_LLAMA_SERVER="$(ENGINE_SERVER)" \
		ctest -j $(JOBS) --output-on-failure --timeout 600

# The page's tests; the client and store tests start the built runtime.
test-page: setup
	cd web && KESTO_BUILD_DIR="$(abspath $(BUILD))" npx vitest run

# The whole system as its users meet it (after build-test): the page from dist/
# in headless Chromium against the built runtime and engine, and the desktop
# program under Xvfb driven by pointer and keyboard. Screenshots of each
# journey's end go to $(BUILD)/journeys.
test-journeys: setup
	cd web && KESTO_BUILD_DIR="$(abspath $(BUILD))" KESTO_LLAMA_SERVER="$(ENGINE_SERVER)" \
		npx vitest run --config e2e/vitest.config.ts

test-desktop-journeys: setup
	cd web && KESTO_BUILD_DIR="$(abspath $(BUILD))" \
		../desktop/framework/testing/run-under-x npx vitest run --config e2e/desktop.config.ts

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer;
# the tests with real peers are left out of this build.
test-sanitize: setup-test engine
	@cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
		-DKESTO_SANITIZE=address,undefined -DKESTO_INTEGRATION_TESTS=OFF $(ENGINE_TREE) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && KESTO_LLAMA_SERVER="$(ENGINE_SERVER)" \
		ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 600 -LE integration

# The chat store's readers and savers once more under ThreadSanitizer. GCC
# rejects a fence inside Boost.Asio under TSan with -Werror, so warnings stay
# warnings in this one build.
test-thread: setup-test engine
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTO_WERROR=OFF \
		-DKESTO_SANITIZE=thread -DKESTO_INTEGRATION_TESTS=OFF $(ENGINE_TREE) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target chat_store_concurrency_test
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/chat_store_concurrency_test

bench: setup-test engine
	@scripts/setup bench
	@$(MAKE) --no-print-directory page
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTO_BENCH=ON \
		$(ENGINE_TREE) >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@KESTO_LLAMA_SERVER="$(ENGINE_SERVER)" bench/run build-bench

# On the test build: the linter reads its compile commands, and it checks the
# tests too, which a run-time build leaves out.
lint: build-test
	@scripts/setup lint
	@JOBS=$(JOBS) scripts/lint $(BUILD)
	@cd web && npx prettier --check --log-level warn .

format:
	@scripts/setup lint
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
	@cd web && npx prettier --write --log-level warn .

# Each document extractor under libFuzzer for a bounded time (seconds per target).
FUZZ_SECONDS ?= 30
fuzz: setup
	@scripts/setup fuzz
	@scripts/fuzz-documents $(FUZZ_SECONDS)
