# bash completion for quarn                                  -*- shell-script -*-

_quarn() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="check graph explain lsp help version"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]} opts
    case $command in
        check)
            opts="--format --color --select --ignore --no-shell --token --gitlab-url --cache-dir --offline --proxy
                  --templates-url --templates-project --templates-ref --templates-dir
                  --branch --tag --source --merge-request --target-branch
                  --open-merge-request --var --input --changes --changes-from
                  --context --list-vars --connect-timeout --timeout
                  --low-speed-limit --low-speed-time --max-file-size --help"
            case $prev in
                --format)
                    COMPREPLY=($(compgen -W "text json sarif junit github codequality" -- "$cur"))
                    return ;;
                --color)
                    COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
                    return ;;
                --source)
                    COMPREPLY=($(compgen -W "push web schedule api trigger pipeline parent_pipeline
                        merge_request_event external_pull_request_event chat webide" -- "$cur"))
                    return ;;
                --cache-dir|--templates-dir)
                    COMPREPLY=($(compgen -d -- "$cur"))
                    return ;;
                --token|--gitlab-url|--proxy|--templates-url|--templates-project|--templates-ref|\
                --branch|--tag|--target-branch|--var|--input|--changes-from|--context|\
                --connect-timeout|--timeout|--low-speed-limit|--low-speed-time|--max-file-size)
                    return ;;
                --changes)
                    COMPREPLY=($(compgen -f -- "$cur"))
                    return ;;
            esac
            ;;
        graph)
            opts="--out --format --token --gitlab-url --cache-dir --offline --proxy
                  --branch --tag --source --var --changes --changes-from --list-vars --help"
            case $prev in
                --format)
                    COMPREPLY=($(compgen -W "svg mermaid html" -- "$cur"))
                    return ;;
                --source)
                    COMPREPLY=($(compgen -W "push merge_request_event schedule web api" -- "$cur"))
                    return ;;
                --out|--cache-dir)
                    COMPREPLY=($(compgen -d -- "$cur"))
                    return ;;
                --token|--gitlab-url|--proxy|--branch|--tag|--var|--changes-from)
                    return ;;
                --changes)
                    COMPREPLY=($(compgen -f -- "$cur"))
                    return ;;
            esac
            if [[ $cword -eq 2 && $cur != -* ]]; then
                COMPREPLY=($(compgen -W "tree includes pipeline all" -- "$cur"))
                COMPREPLY+=($(compgen -f -- "$cur"))
                return
            fi
            ;;
        lsp)
            opts="--token --gitlab-url --cache-dir --offline --proxy --help"
            case $prev in
                --cache-dir)
                    COMPREPLY=($(compgen -d -- "$cur"))
                    return ;;
                --token|--gitlab-url|--proxy)
                    return ;;
            esac
            COMPREPLY=($(compgen -W "$opts" -- "$cur"))
            return
            ;;
        explain)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W "$(quarn explain 2>/dev/null | awk '$1 ~ /^GL[0-9]+$/ {print $1}')" -- "$cur"))
            fi
            return
            ;;
        *)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _quarn -o filenames quarn
