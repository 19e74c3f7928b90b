# The commands the README leads with. Each first installs whatever packages
# are missing (cmake/install-deps.sh), so they work on a fresh machine.
PRESET := default

.PHONY: all build deps demo test fuzz soak large bench clean

all: build

deps:
	@bash cmake/install-deps.sh

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

demo: build
	@bash java/demo.sh

fuzz: build
	cmake --build --preset sanitize --target ornwick_fuzz

soak: build
	cmake --build --preset $(PRESET) --target ornwick_soak

large: build
	cmake --build --preset $(PRESET) --target ornwick_large_texts

bench: build
	@bash cmake/install-deps.sh --bench
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) --target ornwick_bench

clean:
	rm -rf build
