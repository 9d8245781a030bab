# fish completion for mkload: every long option, the values of those with a
# fixed set, and file names. The candidates are whole words: an option that
# takes a value ends with "=", which fish follows with no space.

# The file names that start with $argv[1], one a line; a name that starts
# with a dash, or none yet, is looked up as ./NAME, so that nothing takes a
# file's name for an option.
function __mkload_files
    if string match -q -r -- '^(-|$)' $argv[1]
        string replace -- ./ '' (__fish_complete_path ./$argv[1])
    else
        __fish_complete_path $argv[1]
    end
end

function __mkload_complete
    set -l word (commandline -ct)
    set -l before (commandline -opc)
    # After --, every word is a file name.
    if contains -- -- $before[2..-1]
        __mkload_files $word
        return
    end
    # An option whose value is the next word: --line-end crlf.
    set -l head
    if contains -- $before[-1] --line-end --address-bytes --format --checksum --add
        set head $before[-1]=
        set word $head$word
    end
    set -l candidates
    switch $word
        case '--line-end=*'
            set candidates --line-end=lf\t'LF records' --line-end=crlf\t'CR LF records'
        case '--address-bytes=*'
            set candidates --address-bytes=2\t'S1 and S9' --address-bytes=3\t'S2 and S8' \
                --address-bytes=4\t'S3 and S7'
        case '--format=*'
            set candidates --format=srec\t'Motorola S-records' --format=ihex\t'Intel HEX'
        case '--checksum=*:*:*'
        case '--checksum=*:*'
            set -l algorithm (string split -f 1 : -- (string replace -- --checksum= '' $word))
            set candidates --checksum=$algorithm:le:\t'little-endian' \
                --checksum=$algorithm:be:\t'big-endian'
        case '--checksum=*'
            for algorithm in crc8 crc16-ccitt crc16-xmodem crc16-kermit crc16-modbus crc16-arc \
                    crc32 crc32c crc32-mpeg2 crc32-bzip2 sum8 sum16 sum32 sum8-negated \
                    sum16-negated sum32-negated
                set -a candidates --checksum=$algorithm:
            end
        case '--add=*'
            # FILE@ADDRESS
            set candidates --add=(__mkload_files (string replace -- --add= '' $word))
        case '--map=*'
            set candidates --map=(__mkload_files (string replace -- --map= '' $word))
        case '--*=*'
        case '-*'
            set candidates \
                --help\t'print the help' \
                --version\t'print the version' \
                --bytes-per-record=\t'data bytes a record, 1 to 250' \
                --address-bytes=\t'2, 3 or 4 address bytes' \
                --header=\t'a header record carrying TEXT' \
                --count-record\t'a record counting the data records' \
                --start-address=\t'the start address in the end record' \
                --line-end=\t'lf or crlf' \
                --add=\t'also place FILE at ADDRESS' \
                --format=\t'srec or ihex' \
                --fill=\t'fill gaps with a pattern' \
                --checksum=\t'a checksum placed at an address' \
                --map\t'print a memory map' \
                --map=\t'write a memory map to FILE' \
                --sync\t'flush the output to the disk'
        case '*'
            __mkload_files $word
            return
    end
    for candidate in $candidates
        if string match -q -- "$word*" (string split -f 1 \t -- $candidate)
            string replace -- "$head" '' $candidate
        end
    end
end

complete -c mkload -f -a '(__mkload_complete)'
