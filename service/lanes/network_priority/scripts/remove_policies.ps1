# Removes the QoS policies that QUENDERWICK_QOS_POLICIES names, one a line. The line "*" stands for all of the lane's.
# Prints "left", a tab and the name for each one that is still in force afterwards.
# Windows ignores the case of a policy's name, as -eq, -like and -contains do.
Set-StrictMode -Version 2.0
$ProgressPreference = 'SilentlyContinue'

$limit = 'Quenderwick Gaming limit'

function Test-Exemption([string]$Name) {
    return ($Name -like 'Quenderwick Gaming lan *') -or ($Name -like 'Quenderwick Gaming pass *')
}

function Select-Distinct([string[]]$Names) {
    $distinct = @()
    foreach ($name in $Names) {
        if ($distinct -notcontains $name) { $distinct += $name }
    }
    return $distinct
}

function Select-LaneNames([object[]]$Policies) {
    return Select-Distinct @($Policies | ForEach-Object { [string]$_.Name } | Where-Object { $_ -like 'Quenderwick Gaming *' })
}

function Get-ActiveNames {
    try {
        return Select-LaneNames @(Get-NetQosPolicy -PolicyStore ActiveStore -ErrorAction Stop)
    } catch {
        # An empty store is not an error; anything else is. Without the NetQos module the cmdlet is missing, which has
        # the same category: such a machine holds no policy.
        if ($_.CategoryInfo.Category -ne 'ObjectNotFound') { throw }
    }
}

function Clear-GroupPolicyStore([string[]]$Names, [bool]$Sweep) {
    if ($Sweep) {
        try {
            $Names = @(Select-Distinct ($Names + @(Select-LaneNames @(Get-NetQosPolicy -ErrorAction Stop))))
        } catch {
            if ($_.CategoryInfo.Category -ne 'ObjectNotFound') {
                [Console]::Error.WriteLine("gp enumeration skipped`t" + $_.Exception.Message)
            }
        }
    }
    # The limit first here too (a domain computer applies this store).
    $ordered = @($Names | Where-Object { $_ -eq $limit }) + @($Names | Where-Object { $_ -ne $limit })
    foreach ($name in $ordered) {
        try {
            Remove-NetQosPolicy -Name $name -Confirm:$false -ErrorAction SilentlyContinue | Out-Null
        } catch {
            [Console]::Error.WriteLine("gp remove skipped`t$name`t" + $_.Exception.Message)
        }
    }
}

function Remove-ActivePolicy([string]$Name) {
    try {
        Remove-NetQosPolicy -Name $Name -PolicyStore ActiveStore -Confirm:$false -ErrorAction SilentlyContinue | Out-Null
    } catch [System.Management.Automation.CommandNotFoundException] {
        # Without the NetQos module there is nothing to remove.
    }
}

# Gives the names that are left.
function Clear-ActiveStore([string[]]$Names, [bool]$Sweep) {
    if ($Sweep) { $Names = @(Select-Distinct ($Names + @(Get-ActiveNames))) }

    $limitLeft = $false
    if ($Names -contains $limit) {
        Remove-ActivePolicy $limit
        $limitLeft = @(Get-ActiveNames) -contains $limit
    }
    foreach ($name in $Names) {
        # A limit still in place keeps every exemption.
        if ($name -eq $limit -or ($limitLeft -and (Test-Exemption $name))) { continue }
        Remove-ActivePolicy $name
    }
    return @(Get-ActiveNames) | Where-Object { $Names -contains $_ }
}

$entries = @([string]$env:QUENDERWICK_QOS_POLICIES -split "`n" | Where-Object { $_ -ne '' })
$named = @($entries | Where-Object { $_ -ne '*' })
$sweepAll = $entries -contains '*'

try {
    Clear-GroupPolicyStore -Names $named -Sweep $sweepAll
} catch {
    [Console]::Error.WriteLine("gp sweep skipped`t" + $_.Exception.Message)
}

try {
    $left = @(Clear-ActiveStore -Names $named -Sweep $sweepAll)
} catch {
    [Console]::Error.WriteLine("enumeration failed`t" + $_.Exception.Message)
    exit 1
}

foreach ($name in $left) {
    # Stdout for the service to parse, stderr for its log.
    [Console]::Out.WriteLine("left`t$name")
    [Console]::Error.WriteLine("left`t$name")
}
if ($left.Count -ne 0) { exit 1 }
exit 0
