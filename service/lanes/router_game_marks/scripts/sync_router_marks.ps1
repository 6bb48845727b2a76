# Makes the router marks those of the programs in QUENDERWICK_QOS_POLICIES, one a line, and no others.
# Prints "ok", a tab and the policy's name for each wanted mark that is in force afterwards.
# Windows ignores the case of a policy's name, as -like and -contains do.
Set-StrictMode -Version 2.0
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$prefix = 'Quenderwick Router v1 '

function Get-Marks {
    try {
        return Get-NetQosPolicy -PolicyStore ActiveStore -ErrorAction Stop | Where-Object { $_.Name -like 'Quenderwick Router *' }
    } catch {
        # An empty store is not an error; anything else is. A missing cmdlet has the same category.
        $missingCmdlet = $_.Exception -is [System.Management.Automation.CommandNotFoundException]
        if ($missingCmdlet -or $_.CategoryInfo.Category -ne 'ObjectNotFound') { throw }
    }
}

$programs = @([string]$env:QUENDERWICK_QOS_POLICIES -split "`n" | Where-Object { $_ -ne '' })
$wanted = @($programs | ForEach-Object { $prefix + $_ })

try {
    $marks = @(Get-Marks)
} catch {
    [Console]::Error.WriteLine("enumeration failed`t" + $_.Exception.Message)
    exit 1
}

$failed = 0
$present = @()
foreach ($mark in $marks) {
    $name = [string]$mark.Name
    if ($wanted -contains $name) {
        $present += $name
        continue
    }
    try {
        # By object, since the brackets in a program's name would make a pattern of -Name.
        $mark | Remove-NetQosPolicy -Confirm:$false -ErrorAction Stop | Out-Null
    } catch {
        $failed += 1
        [Console]::Error.WriteLine("left`t$name`t" + $_.Exception.Message)
    }
}

foreach ($program in $programs) {
    $name = $prefix + $program
    if ($present -contains $name) { continue }
    try {
        New-NetQosPolicy -Name $name -AppPathNameMatchCondition $program -DSCPAction 46 -NetworkProfile All -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
        $present += $name
    } catch {
        $failed += 1
        [Console]::Error.WriteLine("failed`t$name`t" + $_.Exception.Message)
    }
}

foreach ($name in $present) { [Console]::Out.WriteLine("ok`t$name") }
if ($failed -ne 0) { exit 1 }
exit 0
