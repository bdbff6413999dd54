# Bash completion of the folvane command: the command words, each command's
# options (those not given yet), the values of --by, --to and --pages, and
# file names.

# Adds the words of $1 (one a line) that start with the word being completed,
# each after $prefix ("--by=" when the option and its value are one word).
_folvane_words() {
    local word words
    mapfile -t words < <(compgen -W "$1" -- "$cur")
    for word in "${words[@]}"; do COMPREPLY+=("$prefix$word"); done
}

# Adds file names: PDF files and directories for an input, any file for -o.
_folvane_files() {
    local name names
    compopt -o filenames 2>/dev/null
    mapfile -t names < <(compgen -f -- "$cur")
    for name in "${names[@]}"; do
        if [ "$1" = all ] || [ -d "$name" ] || [[ $name == *.[pP][dD][fF] ]]; then
            COMPREPLY+=("$prefix$name")
        fi
    done
}

# The completion function: sets COMPREPLY from COMP_WORDS and COMP_CWORD.
_folvane() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' cword=$COMP_CWORD prefix=''
    COMPREPLY=()
    # "--by=9" may arrive as one word or as "--by" "=" "9".
    if [ "$cword" -ge 1 ]; then prev=${COMP_WORDS[cword - 1]}; fi
    if [ "$cur" = = ] && [ "$cword" -ge 2 ]; then
        prev=${COMP_WORDS[cword - 1]}
        cur=''
    elif [ "$prev" = = ] && [ "$cword" -ge 2 ]; then
        prev=${COMP_WORDS[cword - 2]}
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        prefix=$prev=
        cur=${cur#*=}
    fi

    if [ "$cword" -eq 1 ]; then
        _folvane_words $'rotate\ninfo\n--help\n--version'
        return 0
    fi
    local command=${COMP_WORDS[1]}
    case $command in rotate | info) ;; *) return 0 ;; esac

    case $prev in
    --by)
        _folvane_words $'90\n180\n270\n-90\n-180\n-270'
        return 0
        ;;
    --to)
        _folvane_words $'0\n90\n180\n270'
        return 0
        ;;
    --pages)
        _folvane_words $'odd\neven\nlandscape\nportrait'
        return 0
        ;;
    --min-confidence)
        _folvane_words $'0.5\n0.75\n0.9'
        return 0
        ;;
    -j | --jobs)
        _folvane_words "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)"
        return 0
        ;;
    -o | --output | --password-file)
        _folvane_files all
        return 0
        ;;
    --password)
        _folvane_words -
        return 0
        ;;
    esac

    # The options already on the line, and whether "--" ended them.
    local i word given=' ' ended=0
    for ((i = 2; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        [ "$word" = -- ] && ended=1
        given+="${word%%=*} "
    done

    if [ "$ended" = 0 ] && [[ $cur == -* ]]; then
        local options=() option
        if [ "$command" = rotate ]; then
            case $given in *' --by '* | *' --to '* | *' --auto '*) ;; *) options+=(--by --to --auto) ;; esac
            case $given in *' --by '* | *' --to '* | *' --min-confidence '*) ;;
            *) options+=(--min-confidence) ;;
            esac
            case $given in *' -o '* | *' --output '* | *' --in-place '*) ;;
            *) options+=(-o --output --in-place) ;;
            esac
            case $given in *' -v '* | *' --verbose '*) ;; *) options+=(-v --verbose) ;; esac
            case $given in *' --incremental '*) ;; *) options+=(--incremental) ;; esac
        else
            case $given in *' --json '*) ;; *) options+=(--json) ;; esac
            case $given in *' --orientation '*) ;; *) options+=(--orientation) ;; esac
        fi
        case $given in *' --pages '*) ;; *) options+=(--pages) ;; esac
        case $given in *' -j '* | *' --jobs '*) ;; *) options+=(-j --jobs) ;; esac
        case $given in *' -q '* | *' --quiet '*) ;; *) options+=(-q --quiet) ;; esac
        case $given in *' --password '* | *' --password-file '*) ;;
        *) options+=(--password --password-file) ;;
        esac
        options+=(--help)
        local list=''
        for option in "${options[@]}"; do list+=$option$'\n'; done
        _folvane_words "$list"
        return 0
    fi
    _folvane_files pdf
    return 0
}

complete -F _folvane folvane
