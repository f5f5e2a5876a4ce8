#!/bin/sh
# The skip gate of scripts/test.sh (scripts/check_skips.cmake) on small
# records: a skip the list names passes; a case skipped inside a test program,
# which only GoogleTest's report shows, fails the run unless listed; a disabled
# case counts as not run.
# Usage: check_skips_test.sh <source root> <work folder>
set -eu
top=$1
work=$2
rm -rf "$work"
mkdir -p "$work/gtest/gorvel" "$work/gtest/shell"
cat > "$work/ctest.xml" <<'X'
<testsuite name="Linux" tests="2">
	<testcase name="gorvel.gorvel_avc_tests" classname="gorvel_avc_tests" time="1.0" status="run"/>
	<testcase name="shell.shell_tests" classname="shell_tests" time="1.0" status="run"/>
</testsuite>
X
cat > "$work/gtest/gorvel/gorvel_avc_tests.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0" name="AllTests">
  <testsuite name="Tiers/AvcCoreKernels" tests="2" failures="0" disabled="0" skipped="1" errors="0">
    <testcase name="Idct/2" value_param="avx2" file="a.cpp" line="1" status="run" result="skipped" time="0." timestamp="x" classname="Tiers/AvcCoreKernels">
      <skipped message="no avx2"><![CDATA[no avx2]]></skipped>
    </testcase>
    <testcase name="Idct/1" value_param="sse2" file="a.cpp" line="1" status="run" result="completed" time="0." timestamp="x" classname="Tiers/AvcCoreKernels" />
  </testsuite>
</testsuites>
X
list="$work/expected.txt"
printf '# comment\ngorvel\\.([A-Za-z]+/)?AvcCoreKernels\\..*\n' > "$list"
run() {
  cmake -DRESULTS="$work/ctest.xml" -DGTEST_RESULTS="$work/gtest" -DEXPECTED="$list" \
        -P "$top/scripts/check_skips.cmake" > "$work/out.txt" 2>&1
}
fail() { echo "check_skips_test: $1"; cat "$work/out.txt"; exit 1; }

run || fail "a listed skip inside a program failed the gate"
grep -q "1 expected skip" "$work/out.txt" || fail "the listed skip was not counted"

# A skip the list does not name, inside another program.
cat > "$work/gtest/shell/shell_tests.xml" <<'X'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="1" name="AllTests">
  <testsuite name="ShellLook" tests="1" skipped="1">
    <testcase name="Draws" file="b.cpp" line="2" status="run" result="skipped" time="0." timestamp="x" classname="ShellLook">
      <skipped message="no display"/>
    </testcase>
  </testsuite>
</testsuites>
X
if run; then fail "an unlisted skip passed the gate"; fi
grep -q "shell.ShellLook.Draws" "$work/out.txt" || fail "the unlisted skip was not named"

# A disabled case that did not run.
cat > "$work/gtest/shell/shell_tests.xml" <<'X'
<testsuites tests="1" name="AllTests">
  <testsuite name="ShellLook" tests="1" disabled="1">
    <testcase name="DISABLED_Draws" file="b.cpp" line="2" status="notrun" result="suppressed" time="0." timestamp="x" classname="ShellLook" />
  </testsuite>
</testsuites>
X
if run; then fail "a disabled case passed the gate"; fi

# A CTest entry that did not run.
rm "$work/gtest/shell/shell_tests.xml"
sed 's/name="shell.shell_tests" classname="shell_tests" time="1.0" status="run"/name="shell.shell_tests" classname="shell_tests" time="0" status="notrun"/' \
  "$work/ctest.xml" > "$work/ctest2.xml" && mv "$work/ctest2.xml" "$work/ctest.xml"
if run; then fail "a CTest entry that did not run passed the gate"; fi
echo "check_skips_test: ok"
