# bash completion for zorvcap: the commands and options that
# `zorvcap [COMMAND...] --help` lists, so it never falls behind the tool.

# The names in the "Subcommands:" section of a help text.
_zorvcap_commands() {
    sed -n '/^Subcommands:/,/^$/s/^  \([a-z][^ ]*\).*/\1/p' <<<"$1"
}

# The option names in the "Options:" section.
_zorvcap_options() {
    sed -n '/^Options:/,/^$/s/^  \(-[^ ]*\).*/\1/p' <<<"$1" | tr ',' '\n'
}

# Whether option $2 takes a value (a type such as TEXT follows its names).
_zorvcap_takes_value() {
    sed -n '/^Options:/,/^$/p' <<<"$1" | grep -qE -- "^  ([^ ]*,)?$2(,[^ ]*)? [A-Z]"
}

# The values option $2 is limited to, as its help gives them: TEXT:{a,b}.
_zorvcap_choices() {
    sed -n '/^Options:/,/^$/p' <<<"$1" | grep -E -- "^  ([^ ]*,)?$2(,[^ ]*)? [A-Z]+:\{" |
        sed 's/^[^{]*{\([^}]*\)}.*/\1/' | tr ',' '\n'
}

_zorvcap() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local tool=${COMP_WORDS[0]} help word i
    local -a path=()
    COMPREPLY=()
    help=$("$tool" --help 2>/dev/null) || return 0
    # The commands typed so far, each one of the one before it.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [[ $word == -* ]] && continue
        if _zorvcap_commands "$help" | grep -qxF -- "$word"; then
            path+=("$word")
            help=$("$tool" "${path[@]}" --help 2>/dev/null) || return 0
        fi
    done
    if [[ $prev == -* && $cur != -* ]] && _zorvcap_takes_value "$help" "$prev"; then
        local choices
        choices=$(_zorvcap_choices "$help" "$prev")
        if [[ -n $choices ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
            return 0
        fi
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zorvcap_options "$help")" -- "$cur")
        return 0
    fi
    local commands
    commands=$(_zorvcap_commands "$help")
    if [[ -n $commands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -F _zorvcap zorvcap
