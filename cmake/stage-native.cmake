# cmake -DNATIVE=<file the build made> -DSTAGED=<its place in the jar's staging folder> -P stage-native.cmake
# Stages a native for the jar together with its SHA-256, in <STAGED>.sha256 as
# 64 lowercase hex digits and a newline: the loader checks every copy it loads
# against that digest. Each file is written only when its content changes, so
# the jar is packed again only when a native did.
get_filename_component(folder "${STAGED}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${NATIVE}" "${STAGED}" ONLY_IF_DIFFERENT)
file(SHA256 "${NATIVE}" digest)
file(CONFIGURE OUTPUT "${STAGED}.sha256" CONTENT "${digest}\n")
