#!/usr/bin/env bash
# Cross-builds the Windows program into build/windows/ with Debian's mingw-w64
# (-posix), its tests included (CTest, run under wine by scripts/test-windows.sh),
# and packs tockwell.exe with what it needs beside it into a zip whose path is
# the last line printed.
#
# The WebView2 SDK (NuGet package Microsoft.Web.WebView2, version pinned below)
# is restored at build time with the .NET SDK's `dotnet` into
# build/windows/webview2-sdk/; it is never committed. Without `dotnet` this
# prints one line saying so and exits 3; the Linux build never needs any of it.
#
# WebView2Loader.dll ships beside tockwell.exe, which loads it at run time by
# full path (no import library).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

webview2_package=Microsoft.Web.WebView2
webview2_version=1.0.2903.40
jobs="${TOCKWELL_JOBS:-2}"
tree=build/windows
sdk_root="$tree/webview2-sdk"

if ! command -v dotnet >/dev/null 2>&1; then
  echo "build-windows: no .NET SDK (dotnet) on this machine: it is needed to fetch the WebView2 SDK ($webview2_package), so the Windows program cannot be built here" >&2
  exit 3
fi
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres zip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-windows: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

# A fetch-only project: restoring it downloads the package by name through
# dotnet's configured NuGet source, and builds nothing.
mkdir -p "$sdk_root"
cat >"$sdk_root/fetch.csproj.new" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
    <EnableDefaultItems>false</EnableDefaultItems>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="$webview2_package" Version="$webview2_version" />
  </ItemGroup>
</Project>
PROJECT
if ! cmp -s "$sdk_root/fetch.csproj.new" "$sdk_root/fetch.csproj"; then
  mv "$sdk_root/fetch.csproj.new" "$sdk_root/fetch.csproj"
else
  rm "$sdk_root/fetch.csproj.new"
fi
sdk="$sdk_root/packages/$(echo "$webview2_package" | tr '[:upper:]' '[:lower:]')/$webview2_version"
if [ ! -f "$sdk/build/native/include/WebView2.h" ]; then
  echo "build-windows: restoring $webview2_package $webview2_version"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$sdk_root/fetch.csproj" --packages "$sdk_root/packages" --verbosity quiet
fi
for file in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
  if [ ! -f "$sdk/$file" ]; then
    echo "build-windows: the restored $webview2_package has no $file" >&2
    exit 1
  fi
done

# The core's brotli decoder, built from Debian's sources (none for mingw).
brotli_src="$(fetch_brotli_source "$PWD/build/deps")"

echo "build-windows: configure $tree"
cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTOCKWELL_BUILD_TESTS=ON \
  -DTOCKWELL_WIN32_BACKEND=ON -DTOCKWELL_WEBVIEW2_SDK="$PWD/$sdk" \
  -DTOCKWELL_BROTLI_SOURCE_DIR="$brotli_src" >/dev/null
cmake --build "$tree" -j "$jobs"

exe="$tree/shell/platform/win32/tockwell.exe"
if [ ! -f "$exe" ]; then
  echo "build-windows: the build made no $exe" >&2
  exit 1
fi

version="$(sed -n 's/^project(tockwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
stage="$tree/zip/Tockwell"
zipfile="$PWD/$tree/tockwell-$version-windows-x64.zip"
rm -rf "$tree/zip" "$zipfile"
mkdir -p "$stage"
cp "$exe" "$stage/tockwell.exe"
cp "$sdk/build/native/x64/WebView2Loader.dll" "$stage/WebView2Loader.dll"
cp "$sdk/LICENSE.txt" "$stage/WebView2Loader-LICENSE.txt"
(cd "$tree/zip" && zip -q -X -r "$zipfile" Tockwell)
echo "$zipfile"
