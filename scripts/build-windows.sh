#!/usr/bin/env bash
# Cross-builds the Windows program into build/windows/ with Debian's mingw-w64
# (-posix), its tests included (CTest, run under wine by scripts/test-windows.sh),
# and packs tockwell.exe with what it needs beside it and the licences into a
# zip and into a per-user installer made with NSIS (packaging/windows/tockwell.nsi).
# It ends with two lines: "installer: <path>", then the zip's path.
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
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump \
  zip makensis python3; do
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

# Everything linked into tockwell.exe is built in: only Windows' own DLLs
# may be imported, or the notices below would miss a library (and the user
# a DLL).
imports="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]')"
for dll in $imports; do
  case "$dll" in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | ole32.dll | oleaut32.dll | advapi32.dll | \
      dwmapi.dll | comctl32.dll | shlwapi.dll | comdlg32.dll | msvcrt.dll | ws2_32.dll | \
      api-ms-win-*.dll) ;;
    *)
      echo "build-windows: tockwell.exe imports $dll; link it statically and add its notice" >&2
      exit 1
      ;;
  esac
done

# The notices of what is compiled and linked into tockwell.exe, from the
# sources it was built from.
notices_of() {
  local title="$1" file="$2"
  if [ ! -f "$file" ]; then
    echo "build-windows: no licence text for $title ($file)" >&2
    exit 1
  fi
  printf '%s\n%s\n\n' "$title" "$(printf '%*s' "${#title}" '' | tr ' ' '=')"
  cat "$file"
  printf '\n\n'
}

version="$(sed -n 's/^project(tockwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
app_id="$(sed -n 's/^inline constexpr char kIdentifier\[\] = "\([^"]*\)";/\1/p' shell/core/identity.h.in)"
if [ -z "$version" ] || [ -z "$app_id" ]; then
  echo "build-windows: the version or the identifier was not found" >&2
  exit 1
fi
stage="$tree/zip/Tockwell"
zipfile="$PWD/$tree/tockwell-$version-windows-x64.zip"
setup="$PWD/$tree/tockwell-$version-windows-x64-setup.exe"
rm -rf "$tree/zip" "$zipfile" "$setup"
mkdir -p "$stage"
cp "$exe" "$stage/tockwell.exe"
# The screen saver: the same program, started by the system as *.scr.
cp "$exe" "$stage/tockwell.scr"
cp "$sdk/build/native/x64/WebView2Loader.dll" "$stage/WebView2Loader.dll"
cp "$sdk/LICENSE.txt" "$stage/WebView2Loader-LICENSE.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
{
  echo "Tockwell for Windows is built with these libraries, linked into tockwell.exe."
  echo "WebView2Loader.dll beside it comes with its own licence (WebView2Loader-LICENSE.txt)."
  echo
  notices_of "nlohmann/json (JSON for Modern C++)" /usr/share/doc/nlohmann-json3-dev/copyright
  notices_of "Brotli (the decoder)" "$brotli_src/LICENSE"
  notices_of "mingw-w64 runtime and winpthreads" /usr/share/doc/mingw-w64-x86-64-dev/copyright
  notices_of "GCC runtime libraries (libstdc++, libgcc)" /usr/share/doc/gcc-mingw-w64-base/copyright
  notices_of "Microsoft WebView2 SDK (WebView2.h)" "$sdk/LICENSE.txt"
} | sed 's/$/\r/' >"$stage/THIRD-PARTY-NOTICES.txt"
(cd "$tree/zip" && zip -q -X -r "$zipfile" Tockwell)

# The installer: the same files, from the same folder.
python3 packaging/windows/appid_block.py "$app_id" '$0' >"$tree/zip/appid.nsh"
makensis -V2 -NOCD -DVERSION="$version" -DVERSION4="$version.0" -DAPP_ID="$app_id" \
  -DSTAGE="$PWD/$stage" -DAPPID_NSH="$PWD/$tree/zip/appid.nsh" \
  -DICON="$PWD/packaging/windows/tockwell.ico" -DOUTFILE="$setup" packaging/windows/tockwell.nsi
echo "installer: $setup"
echo "$zipfile"
