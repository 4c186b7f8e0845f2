# Shell helpers around the stack program, for scripts (scripts/demo, bench/scim_load.sh): start
# the whole system in the background, take the environment it exports, stop it again. Source
# this file from bash.
#
#   stack_start ENV_FILE OUTPUT_FILE STACK_PROGRAM [STACK_OPTIONS...]
#       runs `STACK_PROGRAM --serve --env-file ENV_FILE STACK_OPTIONS...` in the background with
#       its output in OUTPUT_FILE, waits until the stack serves (at most STACK_START_SECONDS,
#       default 300) and sources ENV_FILE, which exports VVB_* names (see `stack --help`).
#       Status 1 when the stack ended or did not come up in time (then it is stopped).
#   stack_running   status 0 while the stack runs
#   stack_stop      SIGTERM; SIGKILL when it has not ended within 30 s. Its exit status (0 when it
#                   stopped every program cleanly); 0 when no stack runs.
#   stack_pid       the stack program's process id while it runs ("" otherwise)

stack_pid=""

stack_running() {
  [ -n "$stack_pid" ] && kill -0 "$stack_pid" 2>/dev/null
}

stack_start() {
  local env_file=$1 output_file=$2 program=$3
  shift 3
  rm -f "$env_file"
  "$program" --serve --env-file "$env_file" "$@" >"$output_file" 2>&1 </dev/null &
  stack_pid=$!
  local deadline=$((SECONDS + ${STACK_START_SECONDS:-300}))
  until [ -s "$env_file" ]; do
    if ! stack_running || [ "$SECONDS" -ge "$deadline" ]; then
      stack_stop || true
      return 1
    fi
    sleep 0.1
  done
  # shellcheck disable=SC1090  # written by the stack program: export lines only
  . "$env_file"
}

stack_stop() {
  [ -n "$stack_pid" ] || return 0
  kill -TERM "$stack_pid" 2>/dev/null || true
  local deadline=$((SECONDS + 30))
  while kill -0 "$stack_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL "$stack_pid" 2>/dev/null || true
  local status=0
  wait "$stack_pid" 2>/dev/null || status=$?
  stack_pid=""
  return "$status"
}
