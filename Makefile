# Kesto: `make run` opens the desktop program, `make run-runtime` starts the
# runtime alone, `make test` runs every test.
# Both install what they need first (scripts/setup, scripts/build-engine).

BUILD ?= build
SANITIZE_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTO_WERROR=ON

.PHONY: all setup build page engine run run-runtime test test-page test-sanitize test-thread bench lint format fuzz

all: build

setup:
	@scripts/setup

# The page first: the desktop program embeds dist/ when it is built.
build: setup
	@$(MAKE) --no-print-directory page
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The page: type check and bundle into dist/, which the desktop program embeds.
page: setup
	@cd web && npm run --silent build -- --logLevel warn

# The desktop program finds the engine at bin/engine/llama-server beside it.
engine: setup
	@mkdir -p $(BUILD)/bin/engine
	@ln -sfn "$$(scripts/build-engine | tail -n 1)" $(BUILD)/bin/engine/llama-server

run: build engine
	$(BUILD)/bin/kesto

run-runtime: build engine
	KESTO_LLAMA_SERVER="$$(scripts/build-engine | tail -n 1)" $(BUILD)/bin/kesto-runtime

test: build engine
	cd $(BUILD) && KESTO_LLAMA_SERVER="$$(../scripts/build-engine | tail -n 1)" \
		ctest -j $(JOBS) --output-on-failure --timeout 600
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory test-thread
	@$(MAKE) --no-print-directory test-page

# The page's tests; the client and store tests start the built runtime.
test-page: setup
	cd web && KESTO_BUILD_DIR="$(abspath $(BUILD))" npx vitest run

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
		-DKESTO_SANITIZE=address,undefined >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && KESTO_LLAMA_SERVER="$$(../scripts/build-engine | tail -n 1)" \
		ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest -j $(JOBS) --output-on-failure --timeout 600 -LE integration

# The chat store's readers and savers once more under ThreadSanitizer. GCC
# rejects a fence inside Boost.Asio under TSan with -Werror, so warnings stay
# warnings in this one build.
test-thread: setup
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTO_WERROR=OFF \
		-DKESTO_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target chat_store_concurrency_test
	TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/chat_store_concurrency_test

bench: setup engine
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTO_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@KESTO_LLAMA_SERVER="$$(scripts/build-engine | tail -n 1)" bench/run build-bench

lint: build
	@scripts/lint $(BUILD)
	@cd web && npx prettier --check --log-level warn .

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
	@cd web && npx prettier --write --log-level warn .

# Each document extractor under libFuzzer for a bounded time (seconds per target).
FUZZ_SECONDS ?= 30
fuzz: setup
	@scripts/fuzz-documents $(FUZZ_SECONDS)
