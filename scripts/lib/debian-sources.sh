# Shell functions for the scripts that build libraries from Debian's source
# packages (sourced, not run). They print through the caller's say().

# A deb-src twin of every "deb" entry of the configured deb822 sources, when
# apt knows no source package yet.
ensure_deb_src() {
    if [ -n "$(apt-cache showsrc --only-source zlib 2>/dev/null)" ]; then
        return
    fi
    local list=/etc/apt/sources.list.d/zarn-deb-src.sources
    say "adding $list"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$list" ] && continue
        # Only Debian's own archives: the entries signed by its keyring.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /debian-archive-keyring/ && /Types:[ \t]*deb[ \t]*(\n|$)/ {
                 sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' "$f"
    done >"$list.new"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/zarn-deb-src.list
    fi
    mv "$list.new" "$list"
    apt-get update -qq
}

# Downloads a source package into $downloads and prints its .dsc file name.
# apt's own choice first; when the mirror no longer has it (a security upload
# replaced by a newer one is removed), the other versions apt knows, newest
# first.
fetch_source() {
    local name=$1 version dsc
    local versions
    versions=$(apt-cache showsrc --only-source "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq)
    for version in "" $versions; do
        dsc=$(apt-get source --print-uris -qq "$name${version:+=$version}" 2>/dev/null |
            awk '$2 ~ /\.dsc$/ { print $2; exit }')
        [ -n "$dsc" ] || continue
        if [ -f "$downloads/$dsc" ] ||
            (cd "$downloads" && apt-get source -qq --download-only "$name${version:+=$version}" >/dev/null 2>&1); then
            echo "$dsc"
            return 0
        fi
    done
    say "no source of $name could be downloaded"
    return 1
}

# The newest version of a source package that apt knows (empty when none).
newest_source_version() {
    local newest="" version
    for version in $(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p'); do
        if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
            newest=$version
        fi
    done
    echo "$newest"
}

# Downloads the newest source package apt knows into $downloads (unless it is
# there) and prints its .dsc file name; no older one stands in for it.
fetch_newest_source() {
    local name=$1 version dsc
    version=$(newest_source_version "$name")
    if [ -z "$version" ]; then
        say "apt knows no source package $name (is there a deb-src line? run scripts/setup)"
        return 1
    fi
    dsc=${name}_${version#*:}.dsc
    if [ ! -f "$downloads/$dsc" ] &&
        ! (cd "$downloads" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1); then
        say "the source of $name $version could not be downloaded"
        return 1
    fi
    echo "$dsc"
}

# Refuses a source package version older than the newest apt offers: a copy
# built from source gets no security update through apt, so it must be built
# from the current upload, with all of its patches.
require_newest_source() {
    local name=$1 version=$2 newest
    newest=$(newest_source_version "$name")
    if [ -z "$newest" ]; then
        say "apt knows no source package $name (is there a deb-src line? run scripts/setup)"
        return 1
    fi
    if dpkg --compare-versions "$version" lt "$newest"; then
        say "refusing $name $version: older than $newest, the newest source apt offers"
        return 1
    fi
}

# The Version field of a downloaded .dsc.
dsc_version() {
    sed -n 's/^Version: //p' "$1" | head -1
}
