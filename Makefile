# Thin wrapper over the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
MAKEFLAGS += --no-print-directory

.PHONY: run test asan-test coverage efi ovmf-test ovmf-linux-test edk2 edk2-ovmf edk2-test bench fuzz deps format clean

# Google Benchmark flags for `make bench` (--benchmark_filter=Harvest, --benchmark_repetitions=5 ...).
BENCH_ARGS ?=

# Seconds each fuzz target runs for in `make fuzz`.
FUZZ_SECONDS ?= 600

deps:
	@scripts/install-deps.sh

run: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target tollvane-sim
	build/default/tools/tollvane-sim/tollvane-sim run

test: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

asan-test: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The driver's line and branch coverage by the tests and every scenario, as an HTML report in
# build/coverage/html (scripts/coverage.sh; docs/coverage.md).
coverage: deps
	cmake --preset coverage >/dev/null
	cmake --build --preset coverage -j $(JOBS)
	scripts/coverage.sh build/coverage

efi: deps
	cmake --preset uefi >/dev/null
	cmake --build --preset uefi -j $(JOBS)

# The driver under OVMF in QEMU, fed by every sample scenario and every test scenario that real
# firmware can host (the export names why each of the others stays out), its answer compared
# with the bench's, many scenarios to a boot (tests/uefi/ovmf-test.sh; docs/uefi.md); then
# deliberate faults in the driver and in the description, each of which the comparison must
# catch; then the records read back by Linux (ovmf-linux-test below).
ovmf-test: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target tollvane-sim
	cmake --preset uefi >/dev/null
	cmake --build --preset uefi -j $(JOBS)
	tests/uefi/ovmf-test.sh build/default build/uefi scenarios/*.yaml \
	  $$(find tests/scenarios -name '*.yaml' | sort)
	tests/uefi/ovmf-fault-test.sh build/default build/uefi
	tests/uefi/ovmf-linux-test.sh build/default build/uefi
	tests/uefi/ovmf-linux-fault-test.sh build/default build/uefi

# The records reach Linux: the driver and the companion TollvaneBert under OVMF, then Debian's
# kernel with the test initramfs, which reads the BERT back; every section must be the bench's
# (tests/uefi/ovmf-linux-test.sh; docs/bert.md). Then deliberate faults the comparison must catch.
# The last part of ovmf-test, on its own.
ovmf-linux-test: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target tollvane-sim
	cmake --preset uefi >/dev/null
	cmake --build --preset uefi -j $(JOBS)
	tests/uefi/ovmf-linux-test.sh build/default build/uefi
	tests/uefi/ovmf-linux-fault-test.sh build/default build/uefi

# The driver and the companion built by EDK II's own build against MdePkg, from the package
# firmware/TollvanePkg.dsc: build/edk2/Tollvane.efi and build/edk2/TollvaneBert.efi. EDK II is
# Debian's source package, fetched once under build/edk2-src, or EDK2_DIR (docs/edk2.md).
edk2: deps
	scripts/edk2-build.sh

# OVMF built from the same EDK II tree with the two drivers in its DXE firmware volume:
# build/edk2/OVMF-Tollvane.fd (after the package, so that the two builds never share Conf at once).
edk2-ovmf: edk2
	cmake --preset uefi >/dev/null
	cmake --build --preset uefi -j $(JOBS) --target tollvane_dispatch_platform_efi
	scripts/edk2-build.sh ovmf

# The real-firmware tests on the EDK II-built images: the bench's answer compared in OVMF
# (ovmf-test.sh) and the BERT read back by Linux (ovmf-linux-test.sh), the harness that plays
# the platform still the CMake build's; then the drivers dispatched by the DXE core from the
# firmware volume of the OVMF built with them, each sample scenario played by the test platform
# module in that volume and compared with the bench (tests/edk2/ovmf-dispatch-test.sh), spoilt
# descriptions the comparison must catch, and Linux reading the dispatched companion's BERT.
edk2-test: edk2-ovmf
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target tollvane-sim
	cmake --preset uefi >/dev/null
	cmake --build --preset uefi -j $(JOBS)
	DRIVER_IMAGES=build/edk2 tests/uefi/ovmf-test.sh build/default build/uefi
	DRIVER_IMAGES=build/edk2 tests/uefi/ovmf-linux-test.sh build/default build/uefi
	tests/edk2/ovmf-dispatch-test.sh build/default build/edk2/OVMF-Tollvane.fd
	tests/edk2/ovmf-dispatch-fault-test.sh build/default build/edk2/OVMF-Tollvane.fd
	DISPATCH_FIRMWARE=build/edk2/OVMF-Tollvane.fd tests/uefi/ovmf-linux-test.sh build/default build/uefi \
	  scenarios/bert-linux.yaml

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tollvane-bench
	build/release/bench/tollvane-bench $(BENCH_ARGS)

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
