# Sourced by the tests' scripts: fresh_work_folder <folder> empties the
# folder a test works in, or makes it, and marks it as such. A folder that
# exists without that mark (another one, given by mistake) is left alone
# and the script stops.
fresh_work_folder() {
  if [ -e "$1" ] && [ ! -e "$1/.test-work-folder" ]; then
    echo "$1 exists and is no test's work folder: not emptying it" >&2
    exit 2
  fi
  rm -rf "$1"
  mkdir -p "$1"
  touch "$1/.test-work-folder"
}
