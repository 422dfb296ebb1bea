# fish completion for quarn

set -l commands check graph explain lsp help version

complete -c quarn -f
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a check -d 'Lint a pipeline file'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a graph -d 'Visualise the pipeline'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a explain -d 'Show a lint rule'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a lsp -d 'Start a language server'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print help'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -a version -d 'Print version'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -l help -d 'Print help'
complete -c quarn -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print version'

# Options every fetching command takes.
for cmd in check graph lsp
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l token -x -d 'GitLab personal access token'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l gitlab-url -x -d 'GitLab instance URL'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l cache-dir -r -a '(__fish_complete_directories)' -d 'Cache directory'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l offline -d 'Make no network calls'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l proxy -x -d 'Proxy URL'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l help -d 'Print help'
end

# check and graph: the simulated run and a pipeline file.
for cmd in check graph
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -F
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l branch -x -d 'Simulate a push of a branch'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l tag -x -d 'Simulate a push of a tag'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l var -x -d 'Set a CI variable (KEY=VALUE)'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l changes -r -F -d 'Mark a file as changed'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l changes-from -x -d 'Changed files from git diff REF'
    complete -c quarn -n "__fish_seen_subcommand_from $cmd" -l list-vars -d 'Print the pipeline-level variables'
end

set -l check "__fish_seen_subcommand_from check"
complete -c quarn -n $check -l format -x -a 'text json sarif junit github codequality' -d 'Output format'
complete -c quarn -n $check -l color -x -a 'auto always never' -d 'Colour the text output'
complete -c quarn -n $check -l select -x -a 'security' -d 'Report only these rules (codes or groups)'
complete -c quarn -n $check -l ignore -x -a 'security' -d 'Leave out these rules (codes or groups)'
complete -c quarn -n $check -l no-shell -d 'Do not run shellcheck over the scripts'
complete -c quarn -n $check -l source -x -a 'push web schedule api trigger pipeline parent_pipeline merge_request_event external_pull_request_event chat webide' -d 'Override CI_PIPELINE_SOURCE'
complete -c quarn -n $check -l templates-url -x -d 'Instance serving template: includes'
complete -c quarn -n $check -l templates-project -x -d 'Project holding the templates'
complete -c quarn -n $check -l templates-ref -x -d 'Branch, tag or commit of the templates'
complete -c quarn -n $check -l templates-dir -r -a '(__fish_complete_directories)' -d 'Read templates from a directory'
complete -c quarn -n $check -l merge-request -d 'Simulate a merge-request pipeline'
complete -c quarn -n $check -l target-branch -x -d 'Target branch of the merge request'
complete -c quarn -n $check -l open-merge-request -d 'The branch has an open merge request'
complete -c quarn -n $check -l input -x -d 'Give a spec input a value (NAME=VALUE)'
complete -c quarn -n $check -l context -x -d 'Define a simulation context'
complete -c quarn -n $check -l connect-timeout -x -d 'Connect timeout in seconds'
complete -c quarn -n $check -l timeout -x -d 'Fetch timeout in seconds'
complete -c quarn -n $check -l low-speed-limit -x -d 'Lowest fetch speed in bytes a second'
complete -c quarn -n $check -l low-speed-time -x -d 'Seconds below the speed limit'
complete -c quarn -n $check -l max-file-size -x -d 'Largest file read'

set -l graph "__fish_seen_subcommand_from graph"
complete -c quarn -n "$graph; and not __fish_seen_subcommand_from tree includes pipeline all" -a 'tree includes pipeline all' -d 'Graph mode'
complete -c quarn -n $graph -l out -r -a '(__fish_complete_directories)' -d 'Output directory'
complete -c quarn -n $graph -l format -x -a 'svg mermaid html' -d 'Output of the pipeline mode'
complete -c quarn -n $graph -l source -x -a 'push merge_request_event schedule web api' -d 'Override CI_PIPELINE_SOURCE'

complete -c quarn -n "__fish_seen_subcommand_from explain" -x -a '(quarn explain 2>/dev/null | string match -r "^\s+GL\d+" | string trim)'
