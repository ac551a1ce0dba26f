# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing, build, and then start the app or run every suite.
#
# Two build trees: $(BUILD) is the test build, with the automation hooks the end-to-end
# suite drives the app through; $(RELEASE_BUILD) is what users get, without them (make run,
# make install, make package; scripts/release-build.sh holds its options).
BUILD ?= build
RELEASE_BUILD ?= build-release
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOBE_AUTOMATION=ON
JOBS ?= $(shell nproc)
export JOBS

.PHONY: all deps ui-deps configure build release-build run test unit-test ui-test e2e-test bench fuzz soak install \
	package format clean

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

release-build: ui-deps
	@scripts/release-build.sh $(RELEASE_BUILD)

run: release-build
	$(RELEASE_BUILD)/tovrin-quobe

test: build release-build
	@QUOBE_RELEASE_BUILD=$(RELEASE_BUILD) scripts/test.sh $(BUILD)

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
install: release-build
	cmake --install $(RELEASE_BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A release into dist/: the .deb, the self-update executable and, with MINISIGN_KEY, its
# signature and latest.json (README "Releasing").
package: release-build
	@scripts/package.sh $(RELEASE_BUILD) dist

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD)
