# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing, build, and then start the app or run every suite.
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBE_AUTOMATION=ON
JOBS ?= $(shell nproc)

.PHONY: all deps ui-deps configure build run test unit-test ui-test e2e-test bench fuzz soak install format clean

all: build

deps:
	@scripts/deps.sh

ui-deps: deps
	@scripts/ui-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

configure: ui-deps $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tovrin-quobe

test: build
	@scripts/test.sh $(BUILD)

unit-test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

ui-test: ui-deps
	@cd ui && npx vitest run

e2e-test: build
	@scripts/e2e.sh $(BUILD)

bench: ui-deps
	@scripts/bench.sh

fuzz: deps
	@scripts/fuzz.sh $${FUZZ_SECONDS:-300}

soak: build
	@scripts/soak.sh $(BUILD)

# Installed releases are built without the automation hooks the test builds carry.
install: ui-deps
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOBE_AUTOMATION=OFF -DQUOBE_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	cmake --install build-release $(if $(PREFIX),--prefix $(PREFIX))

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD)
