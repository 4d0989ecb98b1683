# Thin wrapper over CMake + Ninja.
#   make test   builds with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors) and runs every test
#               but the long runs (test suites whose name ends in Soak)
#   make soak   the same build; runs only the long runs
#   make run    builds the database server and the head-office program optimised (build/release), starts the
#               server on this computer's loopback address (scripts/run-skelder; words for the server in ARGS),
#               sets up the head office "ZUL" on it when it is missing and opens the head-office program (closing
#               it stops the server); without a display the server runs on until Ctrl-C (scripts/run-hq)
#   make bench  builds optimised (warnings are not errors) and runs the benchmarks; stops with the first
#               that fails
#   make bench-large  the same build; runs the engine beside SQLite on the everyday workloads at a million rows
#               (sql_workloads_bench; `make bench` runs it at 10,000 and 100,000)
#   make fuzz   builds the fuzz targets with clang and libFuzzer and runs the message fuzzer, then the template
#               fuzzer, each for FUZZ_SECONDS (600) from its seed corpus (fuzz/corpus/message and
#               fuzz/corpus/template, also replayed by make test); new inputs they find stay in build/fuzz/corpus
#               and build/fuzz/corpus-template. Then the mail fuzzers (mail reader, zip reader, POP3 replies)
#               and the report archive and report code fuzzers, each for MAIL_FUZZ_SECONDS (300) from
#               fuzz/corpus/mime, zip, pop3, archive and code; their finds stay in build/fuzz/corpus-<name>
#   make load   the same optimised build; runs the server in a process of its own under many clients
#               (bench/server_load.cpp: each mix at 1 to 256 clients, the point queries beside PostgreSQL, then
#               64 x 10,000 and 2,000 x 100 requests; then the mixed round of 5 INSERTs in a transaction, 10 point
#               SELECTs and a 100-row range, and each part alone, at 1 to 64 clients beside PostgreSQL over 100,000
#               rows); fails on a wrong answer, a lost session or a server left busy
#   make fuzz-server  the sanitizer build of the server program and the network fuzz driver (fuzz/server_fuzz.cpp):
#               starts the server on loopback and fuzzes it for FUZZ_SERVER_SECONDS (900) from FUZZ_SERVER_SEED
#               (framed messages with changed fields before and after a login, random bytes, messages cut short,
#               slow senders, many connections, plain and in TLS) while a well-behaved client works beside it;
#               fails on a sanitizer report, a server that ended, or a failure of the well-behaved client
#   make tsan   builds the test programs of the threaded code with ThreadSanitizer (clang) and runs the suites
#               that start threads
BUILD_TEST  ?= build/test
BUILD_BENCH ?= build/bench
BUILD_TSAN  ?= build/tsan
BUILD_FUZZ  ?= build/fuzz
FUZZ_SECONDS ?= 600
MAIL_FUZZ_SECONDS ?= 300
FUZZ_SERVER_SECONDS ?= 900
FUZZ_SERVER_SEED ?= 20261216
JOBS        ?= $(shell nproc)

# The suites that start threads, per test program: threads, timers and synchronisation objects, files, locks
# and registries used from several threads, and the engine's events called from worker threads.
TSAN_FOUNDATION := Thread.*:ThreadStack.*:ThreadTimer.*:CriticalSection.*:Event.*:ReadWriteLock.*:$\
                   ReadWriteSpinLock.*:Semaphore.*:OSSync.*:OSFiles.*:OSErrors.*:OSSystem.*:HandleObjects.*:$\
                   FormatSettings.*
TSAN_STORAGE    := Callback.*:EngineError.*:EngineManager.*:FileCopy.*:FileRegistry.*:LocaleList.*:$\
                   LocaleSettings.*:LockFileTest.*:LockQueues.*:TableLocksTest.*:WriteLog.*:$\
                   ServerAdministration.*:ServerAdministrationClient.*:ClientSocket*.*
TSAN_COMPONENTS := Engine*.*:ServerEngine.*:SessionRegistry.*
TSAN_SERVER     := ServerSocket*.*:BaseServerThreadTest.*:Scheduler*.*:Configuration.Threads*:ServerManager.*:$\
                   MainPort.*:SmallSessionTable.*-*Soak.*
# ThreadSanitizer needs a fixed address layout on kernels with much address randomisation: setarch -R turns it
# off for the build (its test discovery runs the programs) and the runs, without root.
NO_ASLR     := setarch $(shell uname -m) -R
TSAN_ENV    := TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 $(TSAN_OPTIONS)"

.PHONY: test soak run deps build-test build-bench bench bench-large load tsan fuzz fuzz-server clean

deps:
	@bash scripts/install-deps

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=ON -DNORVEX_WERROR=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) -LE soak

soak: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) -L soak

run: deps
	ARGS='$(ARGS)' JOBS=$(JOBS) bash scripts/run-hq

build-bench: deps
	@bash scripts/install-deps bench
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEX_TESTS=OFF -DNORVEX_BENCH=ON \
	  -DNORVEX_WERROR=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS)

bench: build-bench
	@$(BUILD_BENCH)/bench/bench_main_check >/dev/null 2>&1; \
	  if [ $$? -ne 1 ]; then echo "bench_main_check did not fail: a benchmark's error would go unseen"; exit 1; fi
	@for b in $(BUILD_BENCH)/bench/*_bench; do "$$b" || exit 1; done

bench-large: build-bench
	NORVEX_BENCH_ROWS=1000000 $(BUILD_BENCH)/bench/sql_workloads_bench

load: build-bench
	$(BUILD_BENCH)/bench/server_load

tsan:
	@NORVEX_DEPS_TSAN=1 bash scripts/install-deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DNORVEX_TSAN=ON \
	  -DNORVEX_WERROR=ON
	$(NO_ASLR) cmake --build $(BUILD_TSAN) -j $(JOBS) \
	  --target norvex_foundation_test norvex_storage_test norvex_components_test norvex_server_test
	@status=0; \
	for run in "engine/foundation/norvex_foundation_test $(TSAN_FOUNDATION)" \
	           "engine/storage/norvex_storage_test $(TSAN_STORAGE)" \
	           "engine/components/norvex_components_test $(TSAN_COMPONENTS)" \
	           "engine/server/norvex_server_test $(TSAN_SERVER)"; do \
	  set -f; set -- $$run; echo "tsan: $$1 --gtest_filter=$$2"; \
	  $(TSAN_ENV) $(NO_ASLR) $(BUILD_TSAN)/$$1 --gtest_filter="$$2" --gtest_brief=1 || status=1; \
	done; \
	exit $$status

fuzz:
	@bash scripts/install-deps default fuzz
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DNORVEX_FUZZ=ON \
	  -DNORVEX_TESTS=OFF -DNORVEX_WERROR=ON
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target message_fuzz template_fuzz mime_fuzz zip_fuzz pop3_reply_fuzz archive_fuzz \
	  code_fuzz
	mkdir -p $(BUILD_FUZZ)/corpus $(BUILD_FUZZ)/corpus-template
	$(BUILD_FUZZ)/fuzz/message_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=2048 \
	  $(BUILD_FUZZ)/corpus fuzz/corpus/message
	$(BUILD_FUZZ)/fuzz/template_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=2048 \
	  $(BUILD_FUZZ)/corpus-template fuzz/corpus/template
	@for f in mime:mime zip:zip pop3_reply:pop3 archive:archive code:code; do \
	  name=$${f%%:*}; seeds=$${f##*:}; mkdir -p $(BUILD_FUZZ)/corpus-$$name; \
	  $(BUILD_FUZZ)/fuzz/$${name}_fuzz -max_total_time=$(MAIL_FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=2048 \
	    $(BUILD_FUZZ)/corpus-$$name fuzz/corpus/$$seeds || exit 1; \
	done

fuzz-server: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=ON -DNORVEX_WERROR=ON
	cmake --build $(BUILD_TEST) -j $(JOBS) --target skelder server_fuzz
	$(BUILD_TEST)/fuzz/server_fuzz --seconds $(FUZZ_SERVER_SECONDS) --seed $(FUZZ_SERVER_SEED)

clean:
	rm -rf build
