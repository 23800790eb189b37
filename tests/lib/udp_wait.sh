# Waiting for a UDP port inside a network namespace: a server that has bound
# it, or one that has let it go. Sourced, not run.

# udp_bound NS PORT: something listens on UDP PORT inside NS.
udp_bound() { ip netns exec "$1" ss -Huln "sport = :$2" 2>/dev/null | grep -q .; }

# wait_udp NS PORT SECONDS: until something listens on UDP PORT inside NS.
wait_udp() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        udp_bound "$1" "$2" && return 0
        sleep 0.1
    done
    return 1
}

# wait_udp_free NS PORT SECONDS: until nothing listens on UDP PORT inside NS.
wait_udp_free() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        udp_bound "$1" "$2" || return 0
        sleep 0.1
    done
    return 1
}
