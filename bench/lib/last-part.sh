# The ".zip" of a stand-in split archive for the benches: incompressible
# bytes that end in an end-of-central-directory record naming the number of
# volumes before it, which is all the program reads of it to know where the
# archive ends.
#
#   write_last_part FILE BYTES VOLUMES    (BYTES >= 22, VOLUMES < 65536)
write_last_part() {
    local file=$1 bytes=$2 volumes=$3 lo hi
    lo=$(printf '%02x' $((volumes & 255)))
    hi=$(printf '%02x' $((volumes >> 8)))
    {
        head -c $((bytes - 22)) /dev/urandom
        # Signature, this part and the directory's part, then an empty
        # directory: counts, size and offset 0, and no comment.
        printf "PK\\x05\\x06\\x$lo\\x$hi\\x$lo\\x$hi"
        head -c 14 /dev/zero
    } >"$file"
}
