# Creates QoS policies, one for each line of QUENDERWICK_QOS_POLICIES. The fields of a line, separated by tabs:
#   0 name   1 protocol   2, 3 destination ports   4 program   5 DSCP   6 bits per second   7, 8 source ports
#   9 role, "exempt" or "gated"   10 precedence
# Prints "ok", a tab and the name for each policy that it created.
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

function Add-PortCondition([hashtable]$Policy, [string]$Side, [string]$First, [string]$Last) {
    if ($First -eq '') { return }
    if ($First -eq $Last) {
        $Policy["IP${Side}PortMatchCondition"] = [uint16]$First
    } else {
        $Policy["IP${Side}PortStartMatchCondition"] = [uint16]$First
        $Policy["IP${Side}PortEndMatchCondition"] = [uint16]$Last
    }
}

function New-LanePolicy([string[]]$Fields) {
    # Outside a domain, Windows never applies a policy of the local Group Policy store.
    $policy = @{
        Name = $Fields[0]
        PolicyStore = 'ActiveStore'
        NetworkProfile = 'All'
        IPProtocolMatchCondition = $Fields[1]
    }
    Add-PortCondition $policy 'Dst' $Fields[2] $Fields[3]
    Add-PortCondition $policy 'Src' $Fields[7] $Fields[8]
    if ($Fields[4] -ne '') { $policy['AppPathNameMatchCondition'] = $Fields[4] }
    if ($Fields[5] -ne '') { $policy['DSCPAction'] = [sbyte]$Fields[5] }
    if ($Fields[6] -ne '') { $policy['ThrottleRateActionBitsPerSecond'] = [uint64]$Fields[6] }
    if ($Fields[10] -ne '') { $policy['Precedence'] = [uint32]$Fields[10] }
    New-NetQosPolicy @policy -ErrorAction Stop | Out-Null
}

$failed = 0
$exemptFailed = 0
foreach ($line in ([string]$env:QUENDERWICK_QOS_POLICIES -split "`n")) {
    if ($line -eq '') { continue }
    $fields = $line -split "`t", 11
    $name = $fields[0]

    try {
        Remove-NetQosPolicy -Name $fields[0] -PolicyStore ActiveStore -Confirm:$false -ErrorAction SilentlyContinue
    } catch {
        # A missing leftover is the usual case; New-NetQosPolicy reports the rest.
    }

    # The limit without an exemption would throttle the game's TCP.
    if ($fields[9] -eq 'gated' -and $exemptFailed -ne 0) {
        $failed += 1
        [Console]::Error.WriteLine("gated`t$name")
        continue
    }

    try {
        New-LanePolicy $fields
        [Console]::Out.WriteLine("ok`t$name")
    } catch {
        $failed += 1
        if ($fields[9] -eq 'exempt') { $exemptFailed += 1 }
        [Console]::Error.WriteLine("failed`t$name`t" + $_.Exception.Message)
    }
}

if ($failed -ne 0) { exit 1 }
exit 0
